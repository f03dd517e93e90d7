#include "platform/Event.h"

#include <windows.h>

#include <system_error>

namespace tvx::platform {

// An auto-reset event object: one wait consumes a signal, and WaitForMultipleObjects consumes
// only the object it reports.
Event::Event() : native_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  if (native_ == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
}

Event::~Event() {
  CloseHandle(native_);
}

void Event::Set() {
  SetEvent(native_);
}

bool Event::TryConsume() {
  return WaitForSingleObject(native_, 0) == WAIT_OBJECT_0;
}

bool WaitFor(Event& event, uint32_t timeoutMs) {
  return WaitForSingleObject(event.Handle(), timeoutMs) == WAIT_OBJECT_0;
}

WaitResult WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  // With both signalled the lowest index is reported and only its signal is consumed.
  const HANDLE handles[2] = {first.Handle(), second.Handle()};
  switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kFirst;
    case WAIT_OBJECT_0 + 1:
      return WaitResult::kSecond;
    default:
      return WaitResult::kTimeout;
  }
}

}  // namespace tvx::platform
