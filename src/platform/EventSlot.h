#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tvx::platform {

// One event property (OnArrival, OnConnected, ...). Events are raised on other threads than the
// one that sets the handlers, so changing a slot returns only after every call of the previous
// handler that runs on another thread has ended: whoever clears a slot can rely on it. A handler
// may change its own slot; that call is not waited for.
template <typename... Args>
class EventSlot {
 public:
  using Handler = std::function<void(Args...)>;

  EventSlot() = default;
  EventSlot(const EventSlot&) = delete;
  EventSlot& operator=(const EventSlot&) = delete;

  void Set(Handler handler) {
    Handler old;
    std::unique_lock lock(mutex_);
    old = std::exchange(handler_, std::move(handler));
    const uint64_t replaced = generation_++;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
      return std::none_of(running_.begin(), running_.end(), [&](const Running& r) {
        return r.generation <= replaced && r.thread != self;
      });
    });
    lock.unlock();  // the old handler is destroyed outside the lock
  }

  void Clear() { Set(nullptr); }

  bool Assigned() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
  }

  // Calls the handler when one is assigned; true if it was called.
  template <typename... CallArgs>
  bool Call(CallArgs&&... args) {
    Handler handler;
    Running me{std::this_thread::get_id(), 0};
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return false;
      handler = handler_;
      me.generation = generation_;
      running_.push_back(me);
    }
    struct Done {
      EventSlot* slot;
      Running me;
      ~Done() { slot->Finished(me); }
    } done{this, me};
    handler(std::forward<CallArgs>(args)...);
    return true;
  }

 private:
  struct Running {
    std::thread::id thread;
    uint64_t generation;
    bool operator==(const Running&) const = default;
  };

  void Finished(const Running& me) {
    {
      std::lock_guard lock(mutex_);
      running_.erase(std::find(running_.begin(), running_.end(), me));
    }
    idle_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  Handler handler_;
  uint64_t generation_ = 0;
  std::vector<Running> running_;
};

}  // namespace tvx::platform
