/*
 * Signals events and counts how many waits each signal ends, alone, in a pair and from other
 * threads, then checks tick subtraction across the 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Event.h"
#include "platform/Tick.h"

namespace tvx::platform {
namespace {

TEST(Event, SignalStaysPendingUntilOneWaitConsumesIt) {
  Event event;
  event.Set();
  event.Set();  // setting a set event changes nothing
  EXPECT_TRUE(WaitFor(event, 0));
  EXPECT_FALSE(WaitFor(event, 0));
}

TEST(Event, FirstWinsWhenBothAreSignalledAndSecondStaysPending) {
  Event first;
  Event second;
  second.Set();
  first.Set();
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kFirst);
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kSecond);
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kTimeout);
}

TEST(Event, WaitEndsWhenAnotherThreadSignals) {
  Event first;
  Event second;
  std::thread signaller([&] {
    Sleep(5);
    second.Set();
  });
  EXPECT_EQ(WaitForEither(first, second, kInfinite), WaitResult::kSecond);
  signaller.join();
}

TEST(Event, OnlyOneOfTwoWaitersGetsOneSignal) {
  Event event;
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (WaitFor(event, 100)) ++woken;
  };
  std::thread a(waiter);
  std::thread b(waiter);
  // Gives both threads time to start waiting. The count would be 1 even if they came later, since
  // the signal stays pending for the first.
  Sleep(10);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Tick, DifferencesSurviveTheWrap) {
  // For now 5 and start 0xFFFFFFF0, 16 ticks lead up to the wrap and 5 follow it, so the
  // difference is 21.
  struct Case {
    uint32_t now, start, diff;
  } cases[] = {{100, 40, 60}, {5, 0xFFFFFFF0u, 21}, {0, 0xFFFFFFFFu, 1}, {7, 7, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TickDiff(c.now, c.start), c.diff) << c.now << " " << c.start;
}

}  // namespace
}  // namespace tvx::platform
