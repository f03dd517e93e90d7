/*
 * Runs threads through their whole life and checks how calls travel from a worker to the
 * user-interface thread, and how handler slots are cleared. In the dispatcher tests the test's own
 * thread plays the user-interface thread: it creates the QueueDispatcher and serves the calls,
 * often while waiting for the worker that made them. Tests that install a dispatcher globally take
 * it out again before it is destroyed. Atomic flags hold threads at known points, so that a check
 * meets the state it is about.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "platform/EventSlot.h"
#include "platform/Synchronize.h"
#include "platform/SystemThread.h"
#include "platform/Thread.h"
#include "platform/Tick.h"
#include "support/ProcessTime.h"

namespace tvx::platform {
namespace {

// Runs a given function as Execute and passes it the thread, so a test can poll Terminated or call
// Synchronize, made public here. The function is a member and is destroyed before the base
// destructor runs, so the thread must have finished by then: tests call WaitFor before the object
// goes out of scope.
class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body, std::atomic<bool>* freed = nullptr)
      : TThread(true), body_(std::move(body)), freed_(freed) {}
  ~LambdaThread() override {
    if (freed_ != nullptr) freed_->store(true);
  }
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
  // Belongs to the test and may be null; the destructor sets it to show that the object is gone.
  std::atomic<bool>* freed_;
};

TEST(TThread, TerminateOnlySetsTheFlagThatExecutePolls) {
  std::atomic<int> loops{0};
  LambdaThread thread([&](LambdaThread& self) {
    while (!self.Terminated()) {
      ++loops;
      Sleep(1);
    }
  });
  thread.Start();
  // Terminate has to meet a loop that is already running; otherwise the test could pass without
  // Execute ever polling the flag.
  while (loops.load() == 0)
    Sleep(1);
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
}

TEST(TThread, WhatEscapesExecuteIsCaughtAtItsTop) {
  LambdaThread thread([](LambdaThread&) { throw std::runtime_error("kaputt"); });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(thread.FatalException(), "kaputt");
}

TEST(TThread, FreeOnTerminateFreesItselfAfterExecute) {
  std::atomic<bool> freed{false};
  TThread::StartFreeOnTerminate(std::make_unique<LambdaThread>([](LambdaThread&) {}, &freed));
  // The thread now owns itself and there is nothing left to join, so the flag set by its
  // destructor is polled, for a limited number of rounds.
  for (int i = 0; i < 1000 && !freed.load(); ++i)
    Sleep(1);
  EXPECT_TRUE(freed.load());
}

// Without a dispatcher, and on the user-interface thread itself, the call runs at once, there.
// Only the base class's part: Execute needs nothing that goes before the base destructor.
class PollingThread final : public TThread {
 public:
  // Static, because the test reads it after the object has been destroyed.
  static inline std::atomic<bool> running{false};

 protected:
  void Execute() override {
    running.store(true);
    while (!Terminated())
      Sleep(1);
    running.store(false);
  }
};

TEST(TThread, TheBaseDestructorStopsAndJoinsARunningThreadItsOwnerForgot) {
  auto thread = std::make_unique<PollingThread>();
  thread->Start();
  // Without this wait the flag could still be false from the beginning, and the check after reset
  // would prove nothing.
  while (!PollingThread::running.load())
    Sleep(1);
  thread.reset();  // neither Terminate nor WaitFor before
  EXPECT_FALSE(PollingThread::running.load());
}

// Waiting on the user-interface thread keeps serving its calls, without spinning meanwhile.
TEST(TThread, WaitForOnTheUiThreadDoesNotSpin) {
  QueueDispatcher dispatcher;
  SetSyncDispatcher(&dispatcher);
  LambdaThread worker([](LambdaThread&) { Sleep(400); });
  worker.Start();
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = tvx::testing::ProcessorSeconds();
  worker.WaitFor();
  const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetSyncDispatcher(nullptr);
  // The worker sleeps for about 0.4 s, so about 0.1 s of processor time is allowed. A loop that
  // polled without pause would use nearly all of the 0.4 s.
  EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
}

#ifndef _WIN32
// A priority set before the start or while the thread runs reaches the system's thread. The
// lowest priority needs no privilege.
TEST(TThread, APriorityReachesTheSystemsThreadBeforeAndAfterTheStart) {
  errno = 0;
  // At 19 already, the thread could not show a change. Linux keeps a nice value for each thread,
  // so asking with a thread id gives that of the thread alone.
  if (getpriority(PRIO_PROCESS, static_cast<id_t>(system::CurrentThreadId())) >= 19) {
    GTEST_SKIP() << "already at the lowest priority";
  }
  for (const bool whileRunning : {false, true}) {
    std::atomic<bool> started{false};
    std::atomic<bool> go{false};
    int nice = 0;
    // Two gates fix the order: started shows that the thread runs before its priority is changed,
    // and go holds back the measurement until the change is made. The plain int is read only after
    // WaitFor.
    LambdaThread thread([&](LambdaThread&) {
      started.store(true);
      while (!go.load())
        Sleep(1);
      nice = getpriority(PRIO_PROCESS, static_cast<id_t>(system::CurrentThreadId()));
    });
    if (!whileRunning) thread.SetPriority(TThreadPriority::tpIdle);
    thread.Start();
    while (!started.load())
      Sleep(1);
    if (whileRunning) thread.SetPriority(TThreadPriority::tpIdle);
    go.store(true);
    thread.WaitFor();
    EXPECT_EQ(nice, 19) << whileRunning;
    EXPECT_EQ(thread.Priority(), TThreadPriority::tpIdle);
  }
}
#endif

TEST(Synchronize, RunsOnTheCallersThreadWithoutADispatcherOrOnTheUiThread) {
  QueueDispatcher dispatcher;
  enum class Way { kNoDispatcher, kSynchronizeOnUiThread, kDispatcherOnUiThread };
  // In each of these cases the call has to run directly. If it were queued, this thread would wait
  // for a call that only it could serve.
  for (const Way way :
       {Way::kNoDispatcher, Way::kSynchronizeOnUiThread, Way::kDispatcherOnUiThread}) {
    SetSyncDispatcher(way == Way::kNoDispatcher ? nullptr : &dispatcher);
    std::thread::id ranOn;
    const std::function<void()> fn = [&] { ranOn = std::this_thread::get_id(); };
    if (way == Way::kDispatcherOnUiThread) {
      dispatcher.RunOnUiThread(fn);
    } else {
      Synchronize(fn);
    }
    SetSyncDispatcher(nullptr);
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << static_cast<int>(way);
  }
}

// A main loop that waits for calls wakes for one as it is queued, however long it would wait.
TEST(Synchronize, WaitAndProcessRunsACallQueuedDuringItsWait) {
  QueueDispatcher dispatcher;
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    Sleep(10);
    dispatcher.RunOnUiThread([&] { ran.store(true); });
  });
  // The limit is far longer than the test should take, so a wake-up that got lost shows as a hang
  // and not as a slow pass. True means that a call was run.
  EXPECT_TRUE(dispatcher.WaitAndProcess(600000));
  worker.join();
  EXPECT_TRUE(ran.load());
}

// A dispatcher that goes while a worker waits inside it serves that worker's call first.
TEST(Synchronize, TheDispatchersEndServesAWorkerStillWaitingInIt) {
  std::atomic<bool> ran{false};
  std::thread worker;
  {
    QueueDispatcher dispatcher;
    std::atomic<bool> queued{false};
    // The hook tells that the call is queued without serving it, so the dispatcher's destructor at
    // the end of the block meets a worker that is still waiting.
    dispatcher.SetWakeHook([&] { queued.store(true); });
    worker = std::thread([&] { dispatcher.RunOnUiThread([&] { ran.store(true); }); });
    while (!queued.load())
      Sleep(1);
  }
  // Checked before the join: the call must have run by the time the destructor returned, not at
  // some later point.
  EXPECT_TRUE(ran.load());
  worker.join();
}

TEST(Synchronize, RunsOnTheUiThreadAndWaitForKeepsServingIt) {
  QueueDispatcher dispatcher;
  SetSyncDispatcher(&dispatcher);
  std::thread::id ranOn;
  LambdaThread worker(
      [&](LambdaThread& self) { self.Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  worker.Start();
  // The worker waits inside Synchronize for this thread, which waits for the worker.
  worker.WaitFor();
  SetSyncDispatcher(nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Synchronize, AnExceptionOnTheUiThreadReachesTheWorker) {
  QueueDispatcher dispatcher;
  SetSyncDispatcher(&dispatcher);
  std::string caught;
  LambdaThread worker([&](LambdaThread& self) {
    // The function throws on the user-interface thread, but the exception comes out of Synchronize
    // here in the worker, so this is where it is caught.
    try {
      self.Synchronize([] { throw std::runtime_error("im Formular"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  worker.Start();
  // This thread serves the call itself, in short waits, so that it looks at Finished again even
  // when no further call arrives.
  while (!worker.Finished())
    dispatcher.WaitAndProcess(10);
  worker.WaitFor();
  SetSyncDispatcher(nullptr);
  EXPECT_EQ(caught, "im Formular");
}

TEST(EventSlot, ClearingWaitsForACallRunningOnAnotherThread) {
  EventSlot<int> slot;
  std::atomic<bool> inHandler{false};
  std::atomic<bool> handlerDone{false};
  slot.Set([&](int) {
    inHandler.store(true);
    Sleep(30);
    handlerDone.store(true);
  });
  std::thread caller([&] { slot.Call(1); });
  // Clear must meet a handler in progress. The handler then sleeps for a while, so a Clear that
  // did not wait would return with handlerDone still false.
  while (!inHandler.load())
    Sleep(0);
  slot.Clear();
  EXPECT_TRUE(handlerDone.load());
  EXPECT_FALSE(slot.Assigned());
  // Calling an empty slot does nothing and reports false.
  EXPECT_FALSE(slot.Call(2));
  caller.join();
}

TEST(EventSlot, AHandlerMayClearItsOwnSlot) {
  EventSlot<> slot;
  int calls = 0;
  slot.Set([&] {
    ++calls;
    // Clear waits for calls running on other threads, but here the running call is its own caller,
    // and waiting for that would never end. The first Call still returns true because the handler
    // ran; the second finds the slot empty, so the count stays 1.
    slot.Clear();
  });
  EXPECT_TRUE(slot.Call());
  EXPECT_FALSE(slot.Call());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tvx::platform
