#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/win/UniqueHandle.h"

namespace tvx::platform::win {

// A named semaphore of one count, taken: every program of ours that asks for the same name
// meanwhile is refused. It ends with the object, or with the program however it ends. Not a
// mutex: a mutex belongs to the thread that took it, and a station's job may end on another.
class NamedLock {
 public:
  explicit NamedLock(UniqueHandle semaphore) : semaphore_(std::move(semaphore)) {}
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  UniqueHandle semaphore_;
};

struct NamedLockAttempt {
  enum class Status { kTaken, kHeld, kFailed };
  Status status = Status::kFailed;
  std::shared_ptr<const NamedLock> lock;  // when taken
  unsigned long error = 0;                // Windows' code when it failed
};

// Takes the lock of this name without waiting. The name may hold any character but '\';
// "Global\" in front makes it one for every session of the machine.
NamedLockAttempt TryLockName(const std::wstring& name);

}  // namespace tvx::platform::win
