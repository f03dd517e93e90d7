#pragma once

#include <map>
#include <memory>
#include <mutex>

namespace tvx::platform {

// The locks one back-end holds, by key: the first taker of a key takes the lock, later ones
// share it while it lives, and it ends with the last. Within one program every connection to a
// station shares its lock; only other programs are refused.
template <typename Key>
class SharedLocks {
 public:
  // take() takes the lock anew; nullptr when it cannot be had, and nothing is kept.
  template <typename Take>
  std::shared_ptr<const void> Share(const Key& key, const Take& take) {
    std::lock_guard guard(mutex_);
    std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
    const auto found = held_.find(key);
    if (found != held_.end()) {
      if (std::shared_ptr<const void> alive = found->second.lock()) return alive;
    }
    std::shared_ptr<const void> lock = take();
    if (lock) held_[key] = lock;
    return lock;
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<const void>> held_;
};

}  // namespace tvx::platform
