/*
 * Posts hand-made notices to the one shared notifier and checks delivery order, the delivering
 * thread, unregistering and a receiver that throws. Notices are posted from the test thread while
 * receivers run on another, so results are read only after WaitIdle or Unregister has returned.
 * Receivers capture locals of the test by reference and must be off the notifier before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/ExceptionHandler.h"
#include "platform/Tick.h"
#include "support/ScriptedBackend.h"

namespace tvx::platform {
namespace {

using Kind = DeviceNotice::Kind;

class DeviceNotifierTest : public ::testing::Test {
 protected:
  DeviceNotifier& notifier = DeviceNotifier::Instance();
  testing::ScopedHidBackend backend{std::make_unique<testing::ScriptedBackend>()};
};

TEST_F(DeviceNotifierTest, EveryReceiverGetsEveryNoticeInOrderOnTheNotificationThread) {
  std::mutex mutex;
  std::vector<std::pair<int, DeviceNotice>> seen;
  std::vector<std::thread::id> threads;
  auto receiver = [&](int who) {
    return [&, who](const DeviceNotice& notice) {
      std::lock_guard lock(mutex);
      seen.emplace_back(who, notice);
      threads.push_back(std::this_thread::get_id());
    };
  };
  const auto a = notifier.Register(receiver(1));
  const auto b = notifier.Register(receiver(2));
  notifier.Post({Kind::kArrival, "x"});
  notifier.Post({Kind::kRemoval, "x"});
  notifier.WaitIdle();
  notifier.Unregister(a);
  notifier.Unregister(b);

  // Registration order holds within a notice, and both receivers have the arrival before either
  // gets the removal.
  const std::vector<std::pair<int, DeviceNotice>> expected = {{1, {Kind::kArrival, "x"}},
                                                              {2, {Kind::kArrival, "x"}},
                                                              {1, {Kind::kRemoval, "x"}},
                                                              {2, {Kind::kRemoval, "x"}}};
  EXPECT_EQ(seen, expected);
  for (const auto& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

TEST_F(DeviceNotifierTest, UnregisterWaitsForARunningCallAndAReceiverMayUnregisterItself) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  const auto slow = notifier.Register([&](const DeviceNotice&) {
    inside.store(true);
    // Keeps the call open, so an Unregister that returned without waiting would find finished
    // still false.
    Sleep(30);
    finished.store(true);
  });
  DeviceNotifier::Registration self = 0;
  std::atomic<int> selfCalls{0};
  std::atomic<bool> registered{false};
  self = notifier.Register([&](const DeviceNotice&) {
    // Holds the call until self has its id; otherwise Unregister below could be given the initial
    // 0.
    while (!registered.load())
      Sleep(0);
    ++selfCalls;
    notifier.Unregister(self);
  });
  registered.store(true);
  notifier.Post({Kind::kArrival, "y"});
  while (!inside.load())
    Sleep(0);
  notifier.Unregister(slow);
  EXPECT_TRUE(finished.load());
  // Both receivers are gone by now, so this second notice must leave selfCalls at 1.
  notifier.Post({Kind::kArrival, "y"});
  notifier.WaitIdle();
  EXPECT_EQ(selfCalls.load(), 1);
}

TEST_F(DeviceNotifierTest, AHandlerThatThrowsReachesTheExceptionHandlerAndDeliveryGoesOn) {
  std::vector<std::string> errors;
  SetExceptionHandler([&](const std::string& text) { errors.push_back(text); });
  int calls = 0;
  const auto r = notifier.Register([&](const DeviceNotice&) {
    ++calls;
    throw std::runtime_error("Handler kaputt");
  });
  notifier.Post({Kind::kArrival, "z"});
  // The second notice shows that a throw neither stops delivery nor drops the receiver: two calls,
  // two texts.
  notifier.Post({Kind::kRemoval, "z"});
  notifier.WaitIdle();
  notifier.Unregister(r);
  // The handler refers to the local errors, so it is taken out before that goes away.
  SetExceptionHandler(nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(errors, (std::vector<std::string>{"Handler kaputt", "Handler kaputt"}));
}

}  // namespace
}  // namespace tvx::platform
