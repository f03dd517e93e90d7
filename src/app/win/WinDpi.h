#pragma once

#include <windows.h>

namespace tvx::app::win {

// The screen density a window is drawn at, in dots per inch: its monitor's where the system
// scales per monitor (Windows 10 1607 on), the system's before that.
int WindowDpi(HWND window);

// The window size whose client area is width x height with that style, at dpi.
SIZE FrameForClient(int width, int height, DWORD style, DWORD exStyle, int dpi);

// A system metric (SM_CXSMICON, ...) at dpi: the system's own value for it where it has one,
// else the value at the system's density scaled.
int SystemMetricAt(int index, int dpi);

}  // namespace tvx::app::win
