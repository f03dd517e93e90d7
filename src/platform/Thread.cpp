#include "platform/Thread.h"

#include <chrono>
#include <exception>

#include "platform/Synchronize.h"
#include "platform/SystemError.h"
#include "platform/SystemThread.h"

namespace tvx::platform {

TThread::TThread(bool createSuspended) {
  if (!createSuspended) Start();
}

TThread::~TThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // freeing itself at the end of Run
    return;
  }
  // Owners stop their threads before they free them; this only keeps a forgotten one from
  // outliving its object.
  Terminate();
  thread_.join();
}

void TThread::Start() {
  std::lock_guard lock(mutex_);
  // Execute runs once at most: finished_ also stops a new start after WaitFor has joined the
  // thread.
  if (thread_.joinable() || finished_.load()) return;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  { std::lock_guard lock(mutex_); }  // Start has stored thread_
  tid_.store(system::CurrentThreadId());
  ApplyPriority();
  try {
    Execute();
  } catch (...) {
    const std::string text = ExceptionText(std::current_exception());
    std::lock_guard lock(mutex_);
    fatal_ = text;
  }
  const bool freeSelf = freeOnTerminate_.load();
  tid_.store(0);
  {
    std::lock_guard lock(mutex_);
    finished_.store(true);
  }
  finishedCv_.notify_all();
  if (freeSelf) {
    std::unique_ptr<TThread> self(this);  // its destructor, on this thread, detaches thread_
  }
}

void TThread::WaitFor() {
  SyncDispatcher* dispatcher = CurrentSyncDispatcher();
  const bool onUiThread = dispatcher != nullptr && dispatcher->IsUiThread();
  {
    std::unique_lock lock(mutex_);
    while (!finished_.load()) {
      if (!onUiThread) {
        finishedCv_.wait(lock);
        continue;
      }
      // A call queued by a worker does not signal finishedCv_, so the wait ends after 1 ms to
      // serve such calls.
      finishedCv_.wait_for(lock, std::chrono::milliseconds(1));
      // The calls run without the mutex, since they may use this object, for instance through
      // FatalException.
      lock.unlock();
      dispatcher->ProcessPending();
      lock.lock();
    }
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::SetPriority(TThreadPriority priority) {
  // Stored before tid_ is read, while Run stores tid_ before it reads the priority: whichever side
  // comes second applies the new value.
  priority_.store(priority);
  if (tid_.load() != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
  const int tid = tid_.load();
  if (tid == 0) return;
  system::SetThreadPriority(tid, priority_.load());
}

std::string TThread::FatalException() const {
  std::lock_guard lock(mutex_);
  return fatal_;
}

void TThread::StartFreeOnTerminate(std::unique_ptr<TThread> thread) {
  thread->freeOnTerminate_.store(true);
  // A thread that cannot start is freed here; one that started frees itself.
  thread->Start();
  thread.release();
}

void TThread::Synchronize(const std::function<void()>& method) {
  platform::Synchronize(method);
}

}  // namespace tvx::platform
