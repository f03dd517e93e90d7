/*
 * Hands a function from a worker to the user-interface thread and holds the worker until it has
 * run. Synchronize chooses between a direct call and the installed dispatcher. In QueueDispatcher
 * the worker queues its call and sleeps, ProcessPending runs it, and the done flag releases the
 * worker. One mutex guards the queue, the flags and the count of callers.
 */
#include "platform/Synchronize.h"

#include <atomic>
#include <chrono>

namespace tvx::platform {

namespace {
std::atomic<SyncDispatcher*> gDispatcher{nullptr};
}

void SetSyncDispatcher(SyncDispatcher* dispatcher) {
  gDispatcher.store(dispatcher);
}

SyncDispatcher* CurrentSyncDispatcher() {
  return gDispatcher.load();
}

void Synchronize(const std::function<void()>& fn) {
  SyncDispatcher* dispatcher = gDispatcher.load();
  if (dispatcher == nullptr || dispatcher->IsUiThread()) {
    fn();
    return;
  }
  dispatcher->RunOnUiThread(fn);
}

QueueDispatcher::QueueDispatcher() : uiThread_(std::this_thread::get_id()) {}

QueueDispatcher::~QueueDispatcher() {
  std::unique_lock lock(mutex_);
  while (callers_ > 0) {
    lock.unlock();
    ProcessPending();
    lock.lock();
    // Waiting releases the mutex so that served workers can leave; the 1 ms limit brings the loop
    // back for calls queued meanwhile.
    finished_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void QueueDispatcher::RunOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  // The queue holds a pointer into this stack frame, so the function must not return before done
  // is set.
  Call call{&fn, nullptr};
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(&call);
    ++callers_;
    // Copied under the lock but called outside it, so the hook may use the dispatcher without a
    // deadlock.
    hook = wakeHook_;
  }
  queued_.notify_all();
  if (hook) hook();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return call.done; });
  --callers_;
  finished_.notify_all();
  if (call.error) std::rethrow_exception(call.error);
}

void QueueDispatcher::ProcessPending() {
  std::unique_lock lock(mutex_);
  while (!calls_.empty()) {
    Call* call = calls_.front();
    calls_.pop_front();
    // Unlocked while the function runs, so that it may call ProcessPending itself and workers can
    // go on queueing.
    lock.unlock();
    try {
      (*call->fn)();
    } catch (...) {
      call->error = std::current_exception();
    }
    lock.lock();
    // Once the lock is released after this, the worker may return and its Call is gone, so call
    // must not be used again.
    call->done = true;
    finished_.notify_all();
  }
}

bool QueueDispatcher::WaitAndProcess(uint32_t timeoutMs) {
  {
    std::unique_lock lock(mutex_);
    if (!queued_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !calls_.empty(); })) {
      return false;
    }
  }
  ProcessPending();
  return true;
}

void QueueDispatcher::SetWakeHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(hook);
}

}  // namespace tvx::platform
