/*
 * Passes a single flag from holder to holder under a mutex, with waiters sleeping on a condition
 * variable until Release clears it.
 */
#include "usb/ReadClaim.h"

#include <chrono>

#include "platform/Event.h"

namespace tvx::usb {

bool ReadClaim::TryAcquire() {
  std::lock_guard lock(fLock);
  if (fHeld) return false;
  fHeld = true;
  return true;
}

bool ReadClaim::Acquire(uint32_t timeoutMs) {
  std::unique_lock lock(fLock);
  const auto free = [this] { return !fHeld; };
  if (timeoutMs == platform::kInfinite) {
    fFree.wait(lock, free);
  } else if (!fFree.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
    return false;
  }
  fHeld = true;
  return true;
}

void ReadClaim::Release() {
  {
    std::lock_guard lock(fLock);
    fHeld = false;
  }
  // One waiter is enough, since only one can take the claim.
  fFree.notify_one();
}

}  // namespace tvx::usb
