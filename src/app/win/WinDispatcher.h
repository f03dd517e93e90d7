#pragma once

#include <windows.h>

#include <functional>

#include "platform/Synchronize.h"

namespace tvx::app::win {

// The message that wakes the window for the calls of Synchronize.
inline constexpr UINT kWmSynchronize = WM_APP + 1;

// Synchronize for the Win32 front end: a worker's call waits in a queue, a message posted to
// the window wakes its thread, which runs the call when the message arrives; also inside a
// message box's loop. Construct it on the thread of the window.
class WinDispatcher final : public platform::SyncDispatcher {
 public:
  explicit WinDispatcher(HWND window);
  // Runs the calls still waiting; uninstalls itself if it is the installed dispatcher.
  ~WinDispatcher() override;
  WinDispatcher(const WinDispatcher&) = delete;
  WinDispatcher& operator=(const WinDispatcher&) = delete;

  void RunOnUiThread(const std::function<void()>& fn) override { fQueue.RunOnUiThread(fn); }
  bool IsUiThread() const override { return fQueue.IsUiThread(); }
  void ProcessPending() override { fQueue.ProcessPending(); }

 private:
  platform::QueueDispatcher fQueue;
};

}  // namespace tvx::app::win
