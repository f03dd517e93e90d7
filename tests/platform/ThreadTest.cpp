/*
 * Exercises the thread base class, calls handed to the UI thread and event slots that may be
 * cleared while in use. The test's own thread plays the UI thread: it installs a dispatcher, and
 * the worker's Synchronize blocks until that thread serves it. Flags shared between threads are
 * atomic, and plain variables are read after the worker has been waited for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/EventSlot.h"
#include "platform/Synchronize.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace tvx::platform {
namespace {

// Runs a lambda as Execute and hands it the thread object, so a body can reach Terminated and
// Synchronize, which is made public here.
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
  // Gives up after 1000 polls, so a thread that is not freed fails the test instead of hanging it.
  for (int i = 0; i < 1000 && !freed.load(); ++i)
    Sleep(1);
  EXPECT_TRUE(freed.load());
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
  // dispatcher is a local, so its pointer is withdrawn before it goes out of scope.
  SetSyncDispatcher(nullptr);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Synchronize, AnExceptionOnTheUiThreadReachesTheWorker) {
  QueueDispatcher dispatcher;
  SetSyncDispatcher(&dispatcher);
  std::string caught;
  LambdaThread worker([&](LambdaThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("im Formular"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  worker.Start();
  // Serves the queue by hand, as the worker's call waits for this thread.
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
  while (!inHandler.load())
    Sleep(0);
  // Must return after the handler's 30 ms sleep. Returning sooner would leave handlerDone false.
  slot.Clear();
  EXPECT_TRUE(handlerDone.load());
  EXPECT_FALSE(slot.Assigned());
  EXPECT_FALSE(slot.Call(2));
  caller.join();
}

TEST(EventSlot, AHandlerMayClearItsOwnSlot) {
  EventSlot<> slot;
  int calls = 0;
  slot.Set([&] {
    ++calls;
    // Runs inside Call on the same thread: waiting for the running call here would deadlock.
    slot.Clear();
  });
  EXPECT_TRUE(slot.Call());
  EXPECT_FALSE(slot.Call());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tvx::platform
