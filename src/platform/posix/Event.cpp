#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/Deadline.h"

namespace tvx::platform {

Event::Event() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (native_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Event::~Event() {
  close(native_);
}

void Event::Set() {
  const uint64_t one = 1;
  // Only fails when the counter would overflow, which a set signal never reaches.
  while (write(native_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Event::TryConsume() {
  uint64_t value;
  for (;;) {
    if (read(native_, &value, sizeof value) == sizeof value) return true;
    if (errno != EINTR) return false;  // EAGAIN: not signalled (or another waiter won)
  }
}

namespace {

// Polls until one of the events can be consumed; another waiter may consume a signal between
// poll and read, in which case the wait goes on for the rest of its time.
int WaitAny(Event* const* events, int count, uint32_t timeoutMs) {
  Deadline deadline(timeoutMs);
  pollfd fds[2];
  for (int i = 0; i < count; ++i)
    fds[i] = {events[i]->Fd(), POLLIN, 0};
  for (;;) {
    const int n = poll(fds, static_cast<nfds_t>(count), deadline.RemainingForPoll());
    if (n < 0 && errno != EINTR) return -1;
    for (int i = 0; n > 0 && i < count; ++i) {
      if ((fds[i].revents & POLLIN) != 0 && events[i]->TryConsume()) return i;
    }
    if (deadline.Expired()) return -1;
  }
}

}  // namespace

bool WaitFor(Event& event, uint32_t timeoutMs) {
  Event* events[] = {&event};
  return WaitAny(events, 1, timeoutMs) == 0;
}

WaitResult WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  Event* events[] = {&first, &second};
  switch (WaitAny(events, 2, timeoutMs)) {
    case 0:
      return WaitResult::kFirst;
    case 1:
      return WaitResult::kSecond;
    default:
      return WaitResult::kTimeout;
  }
}

}  // namespace tvx::platform
