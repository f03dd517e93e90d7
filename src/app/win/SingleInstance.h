#pragma once

#include <windows.h>

#include "platform/win/UniqueHandle.h"

namespace tvx::app::win {

// One wizard per user session at a time. The first to start makes a named mutex, which lives
// as long as the program; a later one finds it there, brings the first one's window to the
// front and ends.
class SingleInstance {
 public:
  explicit SingleInstance(const wchar_t* name = L"Local\\TVX_BootLoader-Wizard");

  enum class Claim {
    kFirst,       // this is the wizard
    kHandedOver,  // another runs, and its window was brought to the front
    kUnreachable  // another runs, but no window of it showed up
  };
  // reachForMs: how long a later one looks for the first one's window, which a first that is
  // starting may not have made yet.
  Claim Take(DWORD reachForMs = 5000);

 private:
  const wchar_t* name_;
  platform::win::UniqueHandle mutex_;
};

// The window restored when it is minimised, shown and made the foreground window.
void BringToFront(HWND window);

}  // namespace tvx::app::win
