#pragma once

#include <memory>

#include "platform/HidBackend.h"

namespace tvx::platform::win {

// Real devices through SetupAPI and hid.dll. Paths are Windows' own device interface paths,
// in lower case.
std::unique_ptr<HidBackend> CreateWinHidBackend();

}  // namespace tvx::platform::win
