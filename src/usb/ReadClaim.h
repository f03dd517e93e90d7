#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tvx::usb {

// The right to read an endpoint's pipe, held by one thread at a time (the reader thread or a
// synchronous reader) from before its read until the report is queued or returned.
class ReadClaim {
 public:
  bool TryAcquire();
  // Waits up to timeoutMs (kInfinite: without limit); false when the time ran out.
  bool Acquire(uint32_t timeoutMs);
  void Release();

 private:
  std::mutex fLock;
  std::condition_variable fFree;
  bool fHeld = false;
};

// Holds a claim until the end of the scope.
class ReadClaimScope {
 public:
  ReadClaimScope(ReadClaim& claim, bool held) : fClaim(claim), fHeld(held) {}
  ~ReadClaimScope() {
    if (fHeld) fClaim.Release();
  }
  ReadClaimScope(const ReadClaimScope&) = delete;
  ReadClaimScope& operator=(const ReadClaimScope&) = delete;
  explicit operator bool() const { return fHeld; }

 private:
  ReadClaim& fClaim;
  bool fHeld;
};

}  // namespace tvx::usb
