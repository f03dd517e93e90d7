#pragma once

namespace tvx::platform {

// Holds the system's timer at 1 ms while it lives. The pass pauses in 10 ms steps and the link
// waits for 1 ms frames; Windows' default tick of 15.6 ms would stretch both. Nesting is fine.
class TimerResolution {
 public:
  TimerResolution();
  ~TimerResolution();
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;
};

}  // namespace tvx::platform
