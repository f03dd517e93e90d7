#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Event.h"

namespace tvx::platform {

// A point in time given as a time-out in milliseconds from now; kInfinite never expires.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(uint32_t timeoutMs)
      : infinite_(timeoutMs == kInfinite),
        end_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  bool Expired() const { return !infinite_ && Clock::now() >= end_; }

  // Milliseconds left, rounded up; kInfinite when infinite.
  uint32_t RemainingMs() const {
    const int left = RemainingForPoll();
    return left < 0 ? kInfinite : static_cast<uint32_t>(left);
  }

  // Milliseconds left, rounded up so that a poll never wakes just before the end; -1 when
  // infinite, as poll(2) takes it.
  int RemainingForPoll() const {
    if (infinite_) return -1;
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  bool infinite_;
  Clock::time_point end_;
};

}  // namespace tvx::platform
