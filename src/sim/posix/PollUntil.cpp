#include "sim/posix/PollUntil.h"

#include <algorithm>
#include <cstdint>

namespace tvx::sim {

int PollUntil(pollfd* fds, nfds_t count,
              std::optional<std::chrono::steady_clock::time_point> until) {
  timespec timeout{};
  const timespec* wait = nullptr;
  if (until) {
    const auto left = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               *until - std::chrono::steady_clock::now())
                                               .count());
    timeout.tv_sec = static_cast<time_t>(left / 1000000000);
    timeout.tv_nsec = static_cast<long>(left % 1000000000);
    wait = &timeout;
  }
  return ppoll(fds, count, wait, nullptr);
}

}  // namespace tvx::sim
