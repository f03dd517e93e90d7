#pragma once

#include <functional>
#include <memory>

#include "platform/Synchronize.h"

namespace tvx::app {

// Synchronize for the Qt front end. A worker's call waits in a queue and wakes the GUI thread's
// event loop, which runs it; TThread::WaitFor on the GUI thread runs it through ProcessPending
// without the event loop. Construct it on the GUI thread once the QApplication exists.
class QtDispatcher final : public platform::SyncDispatcher {
 public:
  QtDispatcher();
  // Runs the calls still waiting; uninstalls itself if it is the installed dispatcher.
  ~QtDispatcher() override;
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;

  void RunOnUiThread(const std::function<void()>& fn) override;
  bool IsUiThread() const override;
  void ProcessPending() override;

 private:
  struct Shared;
  platform::QueueDispatcher fQueue;
  // Outlives the dispatcher in wake-ups already posted.
  std::shared_ptr<Shared> fShared;
};

}  // namespace tvx::app
