// THidUsb on the Linux back-end: a station found in a sysfs tree, opened through its hidraw
// node (one end of a socketpair standing in for it), followed through unplug and re-enumeration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Tick.h"
#include "platform/hidraw/HidrawBackend.h"
#include "support/FakeSysfs.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::usb {
namespace {

using platform::hidraw::testing::FakeSysfs;

// Names the station's place on the bus and not its hidraw node, so it holds for hidraw3 and for
// hidraw4 alike.
constexpr char kPath[] = "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0";

// 64-byte input and output reports without report identifiers.
const std::vector<uint8_t> kStationDescriptor = {
    0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26,
    0xff, 0x00, 0x95, 0x40, 0x75, 0x08, 0x81, 0x02, 0x09, 0x01, 0x15, 0x00,
    0x26, 0xff, 0x00, 0x95, 0x40, 0x75, 0x08, 0x91, 0x02, 0xc0};

class HidrawStationTest : public ::testing::Test {
 protected:
  HidrawStationTest() {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send is one report, as on a hidraw node; a
    // stream socket could merge or split them.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    host_ = fds[0];
    device_ = fds[1];
    platform::hidraw::HidrawConfig config;
    config.sysfsRoot = sysfs.SysRoot().string();
    config.devRoot = sysfs.DevRoot().string();
    config.lockRoot = sysfs.LockRoot().string();
    // Each open gets its own duplicate of host_, so closing one descriptor leaves the socket
    // usable for the next open. The lock guards the list of nodes against opens from other
    // threads.
    config.open = [this](const char* node, int) {
      std::lock_guard lock(mutex_);
      opened.push_back(node);
      return fcntl(host_, F_DUPFD_CLOEXEC, 0);
    };
    scoped = std::make_unique<testing::ScopedHidBackend>(
        platform::hidraw::CreateHidrawBackend(std::move(config)));
  }
  ~HidrawStationTest() override {
    // The back-end must go before the descriptors are closed and the members end: its open
    // callback uses host_, mutex_ and opened, and the latter two would otherwise be destroyed
    // before scoped.
    scoped.reset();
    close(host_);
    close(device_);
  }

  // The product and serial texts end in a newline, as sysfs attributes do; the tests expect the
  // strings without it.
  void AddStation(const std::string& hidraw, unsigned counter, const std::string& product) {
    sysfs.AddUsb({.counter = counter,
                  .hidraw = hidraw,
                  .descriptor = kStationDescriptor,
                  .product = product + "\n",
                  .serial = "0000012A\n"});
  }

  // Notices come from the watcher's rescans; wait for them without a time limit of our own.
  static void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i)
      platform::Sleep(1);
    // A failure here ends only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(done());
  }

  std::vector<std::string> Opened() {
    std::lock_guard lock(mutex_);
    return opened;
  }

  FakeSysfs sysfs;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  int host_ = -1;
  int device_ = -1;
  std::mutex mutex_;
  std::vector<std::string> opened;
};

TEST_F(HidrawStationTest, AStationInSysfsIsFoundOpenedAndAnswers) {
  AddStation("hidraw3", 5, "Travonix");
  THidUsb usb;
  usb.SetVendorID(0x16D0);
  usb.SetProductID(0x0B47);
  int index = 0;
  std::string path;
  ASSERT_TRUE(usb.GetDeviceList(index, path));
  EXPECT_EQ(path, kPath);
  ASSERT_TRUE(usb.Open(path)) << usb.OpenError();
  EXPECT_EQ(usb.Capabilities().InputReportByteLength, 65);
  EXPECT_EQ(usb.Capabilities().OutputReportByteLength, 65);
  EXPECT_EQ(usb.ProductStr(), "Travonix");
  EXPECT_EQ(usb.SerialNumberStr(), "0000012A");
  // Looking the station up and opening it make three opens together, all of the same node; a
  // change in how often the back-end opens a node shows here.
  EXPECT_EQ(Opened(), std::vector<std::string>(3, (sysfs.DevRoot() / "hidraw3").string()));

  const uint8_t request[] = {3, 0x01, 0x77};
  ASSERT_TRUE(usb.Write(1, request, 3, false));
  uint8_t report[128];
  ASSERT_EQ(recv(device_, report, sizeof report, 0), 65);  // identifier 0 and 64 bytes
  EXPECT_EQ(report[0], 0);
  // The payload starts after the identifier, so request[2] arrives as report[3]. Sent back from
  // report + 1 it is byte 2 of the answer.
  EXPECT_EQ(report[3], 0x77);
  ASSERT_EQ(send(device_, report + 1, 64, 0), 64);  // hidraw hands over no identifier
  uint8_t answer[64];
  uint16_t size = 0;
  ASSERT_TRUE(usb.Read(1, answer, 64, size, 2000));
  EXPECT_EQ(size, 64);
  EXPECT_EQ(answer[2], 0x77);
}

TEST_F(HidrawStationTest, AStationThatReEnumeratesKeepsItsPathAndIsFoundAgain) {
  AddStation("hidraw3", 5, "Travonix");
  THidUsb usb;
  usb.SetVendorID(0x16D0);
  usb.SetProductID(0x0B47);
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](const char* what) {
    // The label is captured by value because record's parameter is gone when the handler runs; the
    // mutex and the list are captured by reference.
    return [&, what](platform::TObject*) {
      std::lock_guard lock(mutex);
      events.emplace_back(what);
    };
  };
  usb.OnArrival.Set(record("arrival"));
  usb.OnRemoval.Set(record("removal"));
  usb.OnDisconnected.Set(record("disconnected"));
  ASSERT_TRUE(usb.Open(kPath));

  // A reset: the station drops off the bus and comes back in its loader on another node.
  sysfs.Remove("hidraw3");
  AddStation("hidraw4", 6, "Travonix-BootLoader");
  auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  // Waiting for the count alone lets the comparison below judge the order, and a wrong sequence
  // shows up in full.
  WaitUntil([&] { return count() >= 3; });
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected", "removal", "arrival"}));
  }
  // The arrival alone does not reconnect the component; the caller has to open the path again.
  EXPECT_FALSE(usb.Connected());

  int index = 0;
  std::string path;
  ASSERT_TRUE(usb.GetDeviceList(index, path));
  EXPECT_EQ(path, kPath);
  ASSERT_TRUE(usb.Open(path));
  EXPECT_EQ(usb.ProductStr(), "Travonix-BootLoader");
  EXPECT_EQ(Opened().back(), (sysfs.DevRoot() / "hidraw4").string());
  // usb is declared before mutex and events and so outlives them; without clearing, a late notice
  // could run a handler on destroyed objects.
  usb.OnArrival.Clear();
  usb.OnRemoval.Clear();
  usb.OnDisconnected.Clear();
}

}  // namespace
}  // namespace tvx::usb
