/*
 * Exercises an event that stays set until one wait takes it, waits on one or two such events, and
 * the difference of tick counts that wrap. A time limit of 0 turns a wait into a poll, so a test
 * can look at the state without blocking. Where a wait has to block, a second thread sets the
 * event.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <memory>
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
  // The second event was set before the first, so the result shows that position decides and not
  // the order of signals. One call takes one event: the next poll still finds the second, and the
  // third finds nothing.
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kFirst);
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kSecond);
  EXPECT_EQ(WaitForEither(first, second, 0), WaitResult::kTimeout);
}

TEST(Event, WaitEndsWhenAnotherThreadSignals) {
  Event first;
  Event second;
  std::thread signaller([&] {
    // Gives the main thread time to be inside its wait. If the signal came earlier it would stay
    // pending, and the result would be the same.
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
    // The limit lets the waiter that gets nothing return, so both joins end.
    if (WaitFor(event, 100)) ++woken;
  };
  std::thread a(waiter);
  std::thread b(waiter);
  Sleep(10);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
}

#ifndef _WIN32
void Ignore(int) {}

// A signal that interrupts the wait neither ends it nor counts as its time running out.
TEST(Event, ASignalToTheWaitingThreadDoesNotEndTheWait) {
  struct sigaction action {};
  struct sigaction previous {};
  // An ignored signal would not interrupt a system call and the default action would kill the
  // process, hence a handler that does nothing. The flags stay 0, without SA_RESTART, so the
  // kernel does not resume the call by itself.
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  Event event;
  std::atomic<bool> waiting{false};
  bool signalled = false;
  std::thread waiter([&] {
    waiting.store(true);
    signalled = WaitFor(event, 10000);
  });
  while (!waiting.load())
    Sleep(1);
  for (int i = 0; i < 5; ++i) {
    Sleep(5);
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  Sleep(5);
  event.Set();
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(signalled);
}

// A process started with its standard input closed gets descriptor 0 for its first event.
TEST(Event, AnEventOnDescriptorZeroWorks) {
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  {
    // The event has to be gone before dup2 puts the saved descriptor back, since both use number
    // 0. A failed construction is only an EXPECT, so that the restoring lines below still run.
    std::unique_ptr<Event> event;
    EXPECT_NO_THROW(event = std::make_unique<Event>());
    if (event) {
      event->Set();
      EXPECT_TRUE(WaitFor(*event, 0));
    }
  }
  dup2(saved, 0);
  close(saved);
}
#endif

TEST(Tick, DifferencesSurviveTheWrap) {
  struct Case {
    // The subtraction is modulo 2^32: from 0xFFFFFFF0 it takes 16 ticks to reach 0 and 5 more to
    // reach 5, which makes 21.
    uint32_t now, start, diff;
  } cases[] = {{100, 40, 60}, {5, 0xFFFFFFF0u, 21}, {0, 0xFFFFFFFFu, 1}, {7, 7, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TickDiff(c.now, c.start), c.diff) << c.now << " " << c.start;
}

}  // namespace
}  // namespace tvx::platform
