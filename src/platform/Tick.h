#pragma once

#include <cstdint>

namespace tvx::platform {

// Milliseconds since an arbitrary start, in 32 bits: it wraps after about 49.7 days, so compare
// two readings only through TickDiff.
uint32_t GetTickCount();

// Milliseconds from start to now, correct across one wrap of the counter.
constexpr uint32_t TickDiff(uint32_t now, uint32_t start) {
  return now - start;
}

// Sleeps the calling thread; Sleep(0) only yields the processor.
void Sleep(uint32_t ms);

// A test's way to shorten the program's fixed pauses (Sleep of more than 0 ms) without changing
// their order; 1 everywhere else.
void SetSleepScale(double scale);

}  // namespace tvx::platform
