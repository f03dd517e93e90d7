#pragma once

#include <cstdint>

namespace tvx::platform {

// Time-out value that never expires.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Auto-reset event: a signal stays pending until exactly one wait consumes it; signalling an
// event that is already signalled changes nothing. The system's own waitable object, so that it
// can be waited on together with a device: an eventfd on Linux, an event handle on Windows.
class Event {
 public:
#ifdef _WIN32
  using Native = void*;  // HANDLE
#else
  using Native = int;
#endif

  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Consumes a pending signal without waiting; true if there was one.
  bool TryConsume();
#ifndef _WIN32
  int Fd() const { return native_; }
#endif
  Native Handle() const { return native_; }

 private:
  Native native_;
};

enum class WaitResult { kFirst, kSecond, kTimeout };

// Waits up to timeoutMs until the event is signalled and consumes the signal.
bool WaitFor(Event& event, uint32_t timeoutMs);

// Waits up to timeoutMs until either event is signalled and consumes that signal. When both
// are signalled the first one wins and the second stays pending.
WaitResult WaitForEither(Event& first, Event& second, uint32_t timeoutMs);

}  // namespace tvx::platform
