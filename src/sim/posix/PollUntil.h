#pragma once

#include <poll.h>

#include <chrono>
#include <optional>

namespace tvx::sim {

// poll to the nanosecond: an answer due at a USB frame must not wait for the next millisecond.
// No until: waits as long as it takes.
int PollUntil(pollfd* fds, nfds_t count,
              std::optional<std::chrono::steady_clock::time_point> until);

}  // namespace tvx::sim
