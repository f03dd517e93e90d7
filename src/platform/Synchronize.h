#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tvx::platform {

// How a worker thread runs a function on the front end's user-interface thread. The front end
// installs one at start; without one, calls run on the calling thread.
class SyncDispatcher {
 public:
  virtual ~SyncDispatcher() = default;
  // Runs fn on the user-interface thread and returns after it has run; what fn throws is
  // thrown again here.
  virtual void RunOnUiThread(const std::function<void()>& fn) = 0;
  virtual bool IsUiThread() const = 0;
  // Runs the calls that wait for the user-interface thread; called on that thread only.
  virtual void ProcessPending() = 0;
};

void SetSyncDispatcher(SyncDispatcher* dispatcher);
SyncDispatcher* CurrentSyncDispatcher();

// Runs fn on the user-interface thread through the installed dispatcher, directly when there is
// none or when the caller is that thread.
void Synchronize(const std::function<void()>& fn);

// A dispatcher whose user-interface thread is the thread that constructed it and drains the
// queue itself: a console main loop calls WaitAndProcess, a GUI sets a wake hook that posts
// ProcessPending to its event loop.
class QueueDispatcher final : public SyncDispatcher {
 public:
  QueueDispatcher();
  // Serves the calls still waiting and returns once no worker is inside RunOnUiThread.
  ~QueueDispatcher() override;

  void RunOnUiThread(const std::function<void()>& fn) override;
  bool IsUiThread() const override { return std::this_thread::get_id() == uiThread_; }
  void ProcessPending() override;

  // Waits up to timeoutMs for a call and runs every pending one; true if any ran.
  bool WaitAndProcess(uint32_t timeoutMs);
  // Called on the worker's thread after it queued a call.
  void SetWakeHook(std::function<void()> hook);

 private:
  struct Call {
    const std::function<void()>* fn;
    std::exception_ptr error;
    bool done = false;
  };

  std::thread::id uiThread_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Call*> calls_;
  int callers_ = 0;
  std::function<void()> wakeHook_;
};

}  // namespace tvx::platform
