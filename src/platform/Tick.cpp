/*
 * Gives a wrapping millisecond counter and a sleep whose length one shared factor scales.
 */
#include "platform/Tick.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/SystemThread.h"

namespace tvx::platform {

uint32_t GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast keeps the low 32 bits: 4294967297 ms reads as 1.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace {
std::atomic<double> gSleepScale{1.0};
}

void SetSleepScale(double scale) { gSleepScale.store(scale); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  const auto scaled = std::chrono::duration<double, std::milli>(ms * gSleepScale.load());
  // Rounded up so that a tiny pause does not become 0: 10 ms at scale 0.00005 is 0.5 µs and sleeps
  // 1 µs.
  system::SleepAtLeast(std::chrono::ceil<std::chrono::microseconds>(scaled));
}

}  // namespace tvx::platform
