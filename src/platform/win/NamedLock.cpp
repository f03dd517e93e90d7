#include "platform/win/NamedLock.h"

namespace tvx::platform::win {

NamedLock::~NamedLock() {
  ReleaseSemaphore(semaphore_.Get(), 1, nullptr);
}

NamedLockAttempt TryLockName(const std::wstring& name) {
  NamedLockAttempt attempt;
  UniqueHandle semaphore(CreateSemaphoreW(nullptr, 1, 1, name.c_str()));
  if (!semaphore.Valid()) {
    attempt.error = GetLastError();
    // There already, made by another user's program that keeps it from this one.
    if (attempt.error == ERROR_ACCESS_DENIED) attempt.status = NamedLockAttempt::Status::kHeld;
    return attempt;
  }
  switch (WaitForSingleObject(semaphore.Get(), 0)) {
    case WAIT_OBJECT_0:
      attempt.status = NamedLockAttempt::Status::kTaken;
      attempt.lock = std::make_shared<const NamedLock>(std::move(semaphore));
      break;
    case WAIT_TIMEOUT:
      attempt.status = NamedLockAttempt::Status::kHeld;
      break;
    default:
      attempt.error = GetLastError();
      break;
  }
  return attempt;
}

}  // namespace tvx::platform::win
