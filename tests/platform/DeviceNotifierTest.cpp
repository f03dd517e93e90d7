#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "platform/ExceptionHandler.h"
#include "platform/HidBackend.h"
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

// Unregister waits for its own receiver's call only, not for the calls of the receivers after it.
TEST_F(DeviceNotifierTest, UnregisterWaitsOnlyForItsOwnReceiversCall) {
  std::atomic<bool> firstInside{false};
  std::promise<void> releaseFirst;
  std::promise<void> unregistered;
  std::atomic<bool> secondSawTheUnregister{false};
  const auto first =
      notifier.Register([&, released = releaseFirst.get_future().share()](const DeviceNotice&) {
        firstInside.store(true);
        released.wait();
      });
  const auto second =
      notifier.Register([&, done = unregistered.get_future().share()](const DeviceNotice&) {
        secondSawTheUnregister.store(done.wait_for(std::chrono::seconds(5)) ==
                                     std::future_status::ready);
      });
  notifier.Post({Kind::kArrival, "v"});
  while (!firstInside.load())
    Sleep(1);
  std::thread releaser([&] {
    Sleep(20);
    releaseFirst.set_value();
  });
  notifier.Unregister(first);
  unregistered.set_value();
  releaser.join();
  notifier.WaitIdle();
  notifier.Unregister(second);
  EXPECT_TRUE(secondSawTheUnregister.load());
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

// One receiver going leaves the others their notices; the last one going stops the delivery, and
// a notifier that ends with receivers left stops its thread.
TEST_F(DeviceNotifierTest, DeliveryLastsAsLongAsAnyReceiverAndTheNotifiersOwnLife) {
  DeviceNotifier own;
  std::atomic<int> calls{0};
  const auto staying = own.Register([&](const DeviceNotice&) { ++calls; });
  const auto going = own.Register([](const DeviceNotice&) {});
  own.Unregister(going);
  own.Post({Kind::kArrival, "w"});
  own.WaitIdle();
  EXPECT_EQ(calls.load(), 1);
  own.Unregister(staying);
  own.Post({Kind::kArrival, "w"});
  EXPECT_EQ(own.Posted(), 1u);  // nobody to tell
  own.Register([](const DeviceNotice&) {});
}

// A back-end whose watchers say which back-end made them while they live.
class WatchedBackend final : public HidBackend {
 public:
  class Watcher final : public HotplugWatcher {
   public:
    Watcher(std::atomic<int>& live, std::atomic<bool>& fail) : live_(live), fail_(fail) { ++live_; }
    ~Watcher() override { --live_; }
    bool Wait(Event& wake, uint32_t timeoutMs) override {
      if (fail_.load()) return true;
      WaitFor(wake, timeoutMs);
      return false;
    }
    uint32_t IntervalMs() const override { return kInfinite; }
    void Check(std::vector<DeviceNotice>&) override {
      fail_.store(false);
      throw std::runtime_error("Watcher kaputt");
    }

   private:
    std::atomic<int>& live_;
    std::atomic<bool>& fail_;
  };

  std::vector<HidInterfaceInfo> Enumerate(const TGUID&) override { return {}; }
  std::unique_ptr<HidPipe> Open(const std::string&, PipeAccess, std::string&) override {
    return nullptr;
  }
  std::optional<HidHold> Hold(const std::string&, std::string&) override { return HidHold(); }
  std::unique_ptr<HotplugWatcher> CreateWatcher() override {
    return std::make_unique<Watcher>(live, fail);
  }

  std::atomic<int> live{0};
  std::atomic<bool> fail{false};  // the next look at the bus throws
};

// A restart takes the new back-end's watcher in place of the old one's; nobody listening, no
// watcher is left.
TEST_F(DeviceNotifierTest, ARestartSwapsTheWatcherAndTheLastReceiverEndsIt) {
  auto first = std::make_unique<WatchedBackend>();
  auto second = std::make_unique<WatchedBackend>();
  WatchedBackend& before = *first;
  WatchedBackend& after = *second;
  DeviceNotifier own;
  testing::ScopedHidBackend installFirst(std::move(first));
  const auto r = own.Register([](const DeviceNotice&) {});
  EXPECT_EQ(before.live.load(), 1);
  {
    testing::ScopedHidBackend installSecond(std::move(second));
    own.RestartWatcher();
    EXPECT_EQ(before.live.load(), 0);
    EXPECT_EQ(after.live.load(), 1);
    own.Unregister(r);
    EXPECT_EQ(after.live.load(), 0);
  }
}

TEST_F(DeviceNotifierTest, AWatcherThatThrowsReachesTheExceptionHandler) {
  std::mutex mutex;
  std::vector<std::string> errors;
  SetExceptionHandler([&](const std::string& text) {
    std::lock_guard lock(mutex);
    errors.push_back(text);
  });
  auto watched = std::make_unique<WatchedBackend>();
  watched->fail.store(true);
  WatchedBackend& bus = *watched;
  testing::ScopedHidBackend install(std::move(watched));
  DeviceNotifier own;
  const auto r = own.Register([](const DeviceNotice&) {});
  for (int i = 0; i < 2000 && bus.fail.load(); ++i)
    Sleep(1);
  own.Unregister(r);
  SetExceptionHandler(nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Watcher kaputt"}));
}

}  // namespace
}  // namespace tvx::platform
