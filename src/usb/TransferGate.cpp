/*
 * Counts active transfers and closes under one mutex; while a close is counted Enter fails, so
 * BeginClose sees the active count only fall.
 */
#include "usb/TransferGate.h"

#include <chrono>

namespace tvx::usb {

bool TransferGate::Enter() {
  std::lock_guard lock(fLock);
  if (fClosing > 0) return false;
  ++fActive;
  return true;
}

void TransferGate::Leave() {
  {
    std::lock_guard lock(fLock);
    --fActive;
  }
  fIdle.notify_all();
}

bool TransferGate::Closing() const {
  std::lock_guard lock(fLock);
  return fClosing > 0;
}

void TransferGate::BeginClose(const std::function<void()>& wake) {
  std::unique_lock lock(fLock);
  ++fClosing;
  while (fActive > 0) {
    lock.unlock();
    wake();
    lock.lock();
    // Times out after 1 ms so that wake also reaches a transfer that began waiting late.
    fIdle.wait_for(lock, std::chrono::milliseconds(1), [&] { return fActive == 0; });
  }
}

void TransferGate::EndClose() {
  std::lock_guard lock(fLock);
  --fClosing;
}

}  // namespace tvx::usb
