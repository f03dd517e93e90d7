// A station that goes away, or is closed, while another thread is in the middle of an exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/Tick.h"
#include "usb/StationFixture.h"

namespace tvx::usb {
namespace {

using testing::Report;

class UnplugTest : public StationFixture {};

// One exchange the way the station link makes it: the input endpoint held across the request
// and as many reads as the deadline allows.
bool Exchange(THidUsb& usb, uint8_t tag, uint32_t readTimeout) {
  const auto input = usb.EndPointList().FindByParams(1, dRead);
  if (!input) return false;
  input->DirectRead(true);
  const uint8_t request[] = {3, 0x01, tag};
  bool answered = false;
  if (usb.Write(1, request, 3, false)) {
    uint8_t answer[64];
    uint16_t size = 0;
    answered = usb.Read(1, answer, 64, size, readTimeout) && answer[2] == tag;
  }
  input->DirectRead(false);
  return answered;
}

TEST_F(UnplugTest, CloseEndsAReadThatWouldWaitForeverAndFreesNothingUnderIt) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  std::atomic<bool> inRead{false};
  bool result = true;
  std::thread caller([&] {
    inRead.store(true);
    result = Exchange(*usb, 1, platform::kInfinite);
  });
  while (!inRead.load())
    platform::Sleep(0);
  platform::Sleep(10);
  usb->Close();
  caller.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(usb->Connected());
}

TEST_F(UnplugTest, RemovalNoticeDuringAnExchangeFailsItAndLaterTransfersFailAtOnce) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  std::atomic<bool> disconnected{false};
  usb->OnDisconnected.Set([&](platform::TObject*) { disconnected.store(true); });
  std::atomic<bool> started{false};
  bool result = true;
  std::thread caller([&] {
    started.store(true);
    result = Exchange(*usb, 2, platform::kInfinite);
  });
  while (!started.load())
    platform::Sleep(0);
  backend->Remove(kStationPath, true);
  caller.join();
  WaitForNotices();
  EXPECT_FALSE(result);
  EXPECT_TRUE(disconnected.load());
  EXPECT_FALSE(Exchange(*usb, 3, 1000));
}

// Holds the notification thread until Release: what is posted meanwhile is delivered late.
class HeldNotices {
 public:
  HeldNotices()
      : released_(release_.get_future().share()),
        registration_(platform::DeviceNotifier::Instance().Register(
            [released = released_](const platform::DeviceNotice& notice) {
              if (notice.path == kHold) released.wait();
            })) {
    platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kArrival, kHold});
  }
  ~HeldNotices() {
    Release();
    platform::DeviceNotifier::Instance().Unregister(registration_);
  }
  void Release() {
    if (!given_) release_.set_value();
    given_ = true;
  }

 private:
  static constexpr char kHold[] = "hold the notification thread";
  std::promise<void> release_;
  std::shared_future<void> released_;
  platform::DeviceNotifier::Registration registration_;
  bool given_ = false;
};

// A station that restarts leaves and comes back on the same path. When the notice of its leaving
// is delivered only after the host has opened it again (the notification thread was late), the
// new connection stays; a removal after that open closes it.
TEST_F(UnplugTest, ARemovalNoticeOlderThanTheConnectionLeavesItOpen) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  HeldNotices held;
  backend->Remove(kStationPath, true);
  backend->Add({});
  usb->Close();
  ASSERT_TRUE(usb->Open(kStationPath));
  held.Release();
  WaitForNotices();
  EXPECT_TRUE(usb->Connected());

  platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kRemoval, kStationPath});
  WaitForNotices();
  EXPECT_FALSE(usb->Connected());
}

// A station that restarts while the host opens it: it leaves, its removal is posted, and it is
// back on the same path before the host's pipes are there.
class RestartDuringOpen final : public platform::HidBackend {
 public:
  explicit RestartDuringOpen(testing::ScriptedBackend& inner) : inner_(inner) {}

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override {
    return inner_.Enumerate(guid);
  }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override {
    if (restartNext.exchange(false)) {
      inner_.Remove(path, true);
      restarted = inner_.Add({});
    }
    return inner_.Open(path, access, error);
  }
  std::optional<platform::HidHold> Hold(const std::string& path, std::string& error) override {
    return inner_.Hold(path, error);
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

  std::atomic<bool> restartNext{false};
  std::shared_ptr<testing::ScriptedDevice> restarted;

 private:
  testing::ScriptedBackend& inner_;
};

// The connection reached the station's new appearance: the removal of the old one, delivered
// late, leaves it open however long the open took.
TEST_F(UnplugTest, ARemovalPostedWhileTheConnectionWasOpeningLeavesItOpen) {
  auto restarting = std::make_unique<RestartDuringOpen>(*backend);
  RestartDuringOpen& bus = *restarting;
  testing::ScopedHidBackend scope(std::move(restarting));
  auto usb = NewComponent();
  HeldNotices held;
  bus.restartNext = true;
  ASSERT_TRUE(usb->Open(kStationPath));
  held.Release();
  WaitForNotices();
  EXPECT_TRUE(usb->Connected());
  ASSERT_TRUE(bus.restarted);
  testing::PeerThread peer(bus.restarted, testing::Echo);
  EXPECT_TRUE(Exchange(*usb, 5, 2000));
}

// A component built straight on TUSB, with no pipes, that leaves its end to TUSB's destructor.
class BareUsb final : public TUSB {
 public:
  static constexpr platform::TGUID kClass{0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}};

  BareUsb() : TUSB(nullptr) { registered = RegisterNotification(); }
  bool Open(const std::string& aDeviceName) override {
    std::lock_guard lock(OpenCloseLock());
    SetDeviceName(aDeviceName);
    StartDispatch();
    return true;
  }
  std::unique_ptr<platform::HidPipe> OpenPipe(uint8_t, TDirection, TTransferMode) override {
    return nullptr;
  }

  bool registered = false;

 protected:
  std::string QueryManufacturerStr() override { return ""; }
  std::string QueryProductStr() override { return ""; }
  std::string QuerySerialNumberStr() override { return ""; }
  bool IsOwnDevice(const TDevBroadcastDeviceInterface& Broadcast) override {
    return Broadcast.dbcc_classguid == kClass && Broadcast.dbcc_name == DeviceName();
  }
  void GetInterfaceGuid(platform::TGUID& Guid) override { Guid = kClass; }
};

constexpr char kBarePath[] = "bare#1";

// Notices posted before an open that only names its device concern an earlier appearance; the
// first one after it closes the component.
TEST_F(UnplugTest, ARemovalOlderThanABareOpenLeavesItOpenAndALaterOneClosesIt) {
  auto bare = std::make_unique<BareUsb>();
  EXPECT_TRUE(bare->registered);
  {
    HeldNotices held;
    platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kRemoval, kBarePath});
    ASSERT_TRUE(bare->Open(kBarePath));
    held.Release();
    WaitForNotices();
    EXPECT_TRUE(bare->Connected());
  }
  platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kRemoval, kBarePath});
  WaitForNotices();
  EXPECT_FALSE(bare->Connected());
}

// TUSB's own destructor closes a component that is still open and takes it off the notices.
TEST_F(UnplugTest, TUSBsDestructorClosesAndUnregistersAComponentThatDidNot) {
  auto bare = std::make_unique<BareUsb>();
  int disconnected = 0;
  bare->OnDisconnected.Set([&](platform::TObject*) { ++disconnected; });
  // With a handler the dispatch thread waits for data until the close ends it.
  bare->OnDataReceived.Set([](platform::TObject*, TEndPoint*) {});
  ASSERT_TRUE(bare->Open(kBarePath));
  bare.reset();
  EXPECT_EQ(disconnected, 1);
  // Nobody listens any more: a notice is not even taken.
  auto& notifier = platform::DeviceNotifier::Instance();
  const uint64_t posted = notifier.Posted();
  notifier.Post({platform::DeviceNotice::Kind::kRemoval, kBarePath});
  WaitForNotices();
  EXPECT_EQ(notifier.Posted(), posted);
}

TEST_F(UnplugTest, ReportsQueuedBeforeTheUnplugAreReadThenTheDeviceIsSilent) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  for (uint8_t i = 1; i <= 3; ++i)
    station->Send(Report{i});
  station->Unplug();
  for (uint8_t i = 1; i <= 3; ++i) {
    uint8_t buffer[64];
    uint16_t size = 0;
    ASSERT_TRUE(usb->Read(1, buffer, 64, size, 2000)) << int(i);
    EXPECT_EQ(buffer[0], i);
  }
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 50));
  EXPECT_FALSE(Exchange(*usb, 4, 50));

  // The reader does not spin on the dead device: one failed read, and no more.
  const auto input = usb->EndPointList().FindByParams(1, dRead);
  platform::Sleep(30);
  EXPECT_EQ(input->LostPackageCount(), 1u);
  usb->Close();
  // And the read that the close ended, unless the reader thread still stood aside.
  EXPECT_LE(input->LostPackageCount(), 2u);
}

TEST_F(UnplugTest, RepeatedRemovalsInTheMiddleOfExchangesNeverHurt) {
  for (int round = 0; round < 20; ++round) {
    auto device = backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-2-1:1.0"});
    testing::PeerThread peer(device, testing::Echo);
    auto usb = NewComponent();
    ASSERT_TRUE(usb->Open("hid#vid_16d0&pid_0b47#usb-2-1:1.0"));
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread caller([&] {
      for (uint8_t tag = 0; !stop.load(); ++tag) {
        if (Exchange(*usb, tag, 200)) ++exchanges;
      }
    });
    while (exchanges.load() < round % 4)
      platform::Sleep(0);
    backend->Remove("hid#vid_16d0&pid_0b47#usb-2-1:1.0", true);
    WaitForNotices();
    stop.store(true);
    caller.join();
    EXPECT_FALSE(usb->Connected());
  }
}

}  // namespace
}  // namespace tvx::usb
