#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tvx::platform {

class Event;
class HotplugWatcher;

struct DeviceNotice {
  enum class Kind { kArrival, kRemoval };
  Kind kind;
  std::string path;
  // Its place among all notices posted, from 1, given when it is posted.
  uint64_t sequence = 0;
  bool operator==(const DeviceNotice& other) const {
    return kind == other.kind && path == other.path;
  }
};

// The one thread that delivers arrival and removal notices to every registered receiver, in
// the order they happened. It runs the back-end's hot-plug watcher while anybody listens.
class DeviceNotifier {
 public:
  using Handler = std::function<void(const DeviceNotice&)>;
  using Registration = uint64_t;  // 0: none

  static DeviceNotifier& Instance();

  DeviceNotifier();
  ~DeviceNotifier();
  DeviceNotifier(const DeviceNotifier&) = delete;
  DeviceNotifier& operator=(const DeviceNotifier&) = delete;

  Registration Register(Handler handler);
  // Returns after a call of this receiver that runs on another thread has ended.
  void Unregister(Registration registration);

  // Queues a notice for delivery; any thread.
  void Post(DeviceNotice notice);
  // Returns once every notice posted before the call has been delivered (tests, shutdown).
  void WaitIdle();
  // The sequence number of the last notice posted so far.
  uint64_t Posted() const;
  // The back-end changed: start over with its watcher.
  void RestartWatcher();

  bool OnNotificationThread() const { return std::this_thread::get_id() == threadId_.load(); }

 private:
  void StartLocked(std::unique_lock<std::mutex>& lock);
  void StopLocked(std::unique_lock<std::mutex>& lock);
  void Run();
  void Deliver(const DeviceNotice& notice);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Event> wake_;
  std::unique_ptr<HotplugWatcher> watcher_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_;
  bool stop_ = false;
  bool stopping_ = false;
  std::map<Registration, std::shared_ptr<Handler>> receivers_;
  Registration nextRegistration_ = 1;
  Registration delivering_ = 0;
  std::deque<DeviceNotice> queue_;
  uint64_t posted_ = 0;
  uint64_t delivered_ = 0;
};

}  // namespace tvx::platform
