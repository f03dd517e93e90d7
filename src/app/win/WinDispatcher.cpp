#include "app/win/WinDispatcher.h"

namespace tvx::app::win {

WinDispatcher::WinDispatcher(HWND window) {
  fQueue.SetWakeHook([window] { PostMessageW(window, kWmSynchronize, 0, 0); });
}

WinDispatcher::~WinDispatcher() {
  if (platform::CurrentSyncDispatcher() == this) platform::SetSyncDispatcher(nullptr);
  // fQueue's destructor then serves the workers still waiting.
}

}  // namespace tvx::app::win
