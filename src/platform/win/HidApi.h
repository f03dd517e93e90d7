#pragma once

// hid.dll's declarations. mingw-w64's hidsdi.h (which brings hidusage.h and hidpi.h along)
// declares C functions without a linkage block of its own, and needs <windows.h> first.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}
