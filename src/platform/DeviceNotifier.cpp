/*
 * Runs one thread that merges the notices queued by Post with those the hot-plug watcher finds,
 * and hands them to the receivers one at a time. Register starts the thread, and unregistering the
 * last receiver from another thread stops it. mutex_ guards the queue, the receivers and the
 * counters; it is released around handlers, the watcher's Wait and Check, and the join. posted_
 * and delivered_ count the same notices, so WaitIdle can compare them.
 */
#include "platform/DeviceNotifier.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/Event.h"
#include "platform/ExceptionHandler.h"
#include "platform/HidBackend.h"

namespace tvx::platform {

DeviceNotifier& DeviceNotifier::Instance() {
  static DeviceNotifier instance;
  return instance;
}

DeviceNotifier::DeviceNotifier() = default;

DeviceNotifier::~DeviceNotifier() {
  std::unique_lock lock(mutex_);
  StopLocked(lock);
}

DeviceNotifier::Registration DeviceNotifier::Register(Handler handler) {
  std::unique_lock lock(mutex_);
  const Registration registration = nextRegistration_++;
  receivers_[registration] = std::make_shared<Handler>(std::move(handler));
  StartLocked(lock);
  return registration;
}

void DeviceNotifier::Unregister(Registration registration) {
  std::unique_lock lock(mutex_);
  if (receivers_.erase(registration) == 0) return;
  if (OnNotificationThread()) return;  // a receiver that unregisters itself
  // The entry is already erased, so no new call can begin; only one in progress is waited for.
  changed_.wait(lock, [&] { return delivering_ != registration; });
  // Nobody listens: stop watching until somebody registers again.
  if (receivers_.empty()) StopLocked(lock);
}

void DeviceNotifier::Post(DeviceNotice notice) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable() || stop_) return;  // nobody to tell
  notice.sequence = ++posted_;
  queue_.push_back(std::move(notice));
  wake_->Set();
}

uint64_t DeviceNotifier::Posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void DeviceNotifier::WaitIdle() {
  std::unique_lock lock(mutex_);
  if (OnNotificationThread()) return;
  // Fixed once, so notices posted during the wait do not prolong it.
  const uint64_t target = posted_;
  changed_.wait(lock, [&] { return delivered_ >= target || !thread_.joinable(); });
}

void DeviceNotifier::RestartWatcher() {
  std::unique_lock lock(mutex_);
  if (OnNotificationThread()) return;
  StopLocked(lock);
  if (!receivers_.empty()) StartLocked(lock);
}

void DeviceNotifier::StartLocked(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !stopping_; });
  if (thread_.joinable()) return;
  // The watcher takes its first look at the bus here, on the caller's thread, so that a device
  // that arrives after Register returns is never taken for one that was already there.
  watcher_ = Hid().CreateWatcher();
  wake_ = std::make_unique<Event>();
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  // Run needs mutex_, still held here, before it can deliver, so OnNotificationThread is right
  // even in the first handler.
  threadId_.store(thread_.get_id());
}

void DeviceNotifier::StopLocked(std::unique_lock<std::mutex>& lock) {
  if (!thread_.joinable() || stopping_) return;
  stopping_ = true;
  stop_ = true;
  wake_->Set();
  // Makes thread_ non-joinable before the lock opens for the join, so that Post drops new notices
  // and a second StopLocked returns.
  std::thread thread = std::move(thread_);
  lock.unlock();
  thread.join();
  lock.lock();
  watcher_.reset();
  threadId_.store(std::thread::id());
  // Dropped notices count as delivered: with posted_ 5, delivered_ 3 and two queued, it becomes 5
  // and a WaitIdle for 5 ends.
  delivered_ += queue_.size();
  queue_.clear();
  stopping_ = false;
  changed_.notify_all();
}

void DeviceNotifier::Run() {
  using Clock = std::chrono::steady_clock;
  // Only this thread uses the watcher and the wake event until StopLocked has joined it.
  HotplugWatcher* watcher = watcher_.get();
  Event* wake = wake_.get();
  auto lastCheck = Clock::now();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    while (!queue_.empty() && !stop_) {
      const DeviceNotice notice = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Deliver(notice);
      lock.lock();
      ++delivered_;
      changed_.notify_all();
    }
    if (stop_) break;
    lock.unlock();

    uint32_t timeout = kInfinite;
    const uint32_t interval = watcher ? watcher->IntervalMs() : kInfinite;
    if (interval != kInfinite) {
      // With an interval of 1000 ms and the last check 300 ms ago, the wait is 700 ms; an overdue
      // check gives 0.
      const auto due = lastCheck + std::chrono::milliseconds(interval);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    bool news = false;
    if (watcher != nullptr) {
      news = watcher->Wait(*wake, timeout);
    } else {
      WaitFor(*wake, timeout);
    }
    // Clears a signal left over when device news ended the wait; its notice is already in queue_,
    // which is read before the next wait.
    wake->TryConsume();

    std::vector<DeviceNotice> found;
    // Tested apart from news, because frequent posts could cut every wait short of its time-out.
    const bool intervalDue =
        interval != kInfinite && Clock::now() >= lastCheck + std::chrono::milliseconds(interval);
    if (watcher != nullptr && (news || intervalDue)) {
      try {
        watcher->Check(found);
      } catch (...) {
        HandleException(std::current_exception());
      }
      lastCheck = Clock::now();
    }
    lock.lock();
    for (auto& notice : found) {
      notice.sequence = ++posted_;
      queue_.push_back(std::move(notice));
    }
  }
}

void DeviceNotifier::Deliver(const DeviceNotice& notice) {
  // A copy lets handlers register or unregister during delivery, and the shared pointer keeps a
  // handler alive while it runs.
  std::vector<std::pair<Registration, std::shared_ptr<Handler>>> receivers;
  {
    std::lock_guard lock(mutex_);
    receivers.assign(receivers_.begin(), receivers_.end());
  }
  for (const auto& [registration, handler] : receivers) {
    {
      std::lock_guard lock(mutex_);
      // Check and mark share one lock: Unregister either erases first and the call is skipped, or
      // sees delivering_ and waits.
      if (receivers_.count(registration) == 0) continue;  // unregistered meanwhile
      delivering_ = registration;
    }
    try {
      (*handler)(notice);
    } catch (...) {
      HandleException(std::current_exception());
    }
    {
      std::lock_guard lock(mutex_);
      delivering_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace tvx::platform
