/*
 * Checks how two sysfs scans become device notices and how a watcher combines scans with kernel
 * uevents. DiffScans is tried on plain entries; the fixture then runs HidrawWatcher over a fake
 * sysfs tree that tests change between calls of Check, and OnUevent takes parsed removals without
 * a socket. The watcher sets its baseline when it is made, so whether a test fills the tree before
 * or after that decides what is reported. The last test sends a message over a real netlink
 * socket.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/hidraw/HidrawBackend.h"
#include "platform/hidraw/HotplugMonitor.h"
#include "support/FakeSysfs.h"

namespace tvx::platform::hidraw {
namespace {

using ::testing::ElementsAre;
using testing::FakeSysfs;
using ::testing::IsEmpty;

// Names the port, not the hidraw minor or the HID counter. A station that comes back as hidraw5
// keeps this path, and only node and hidNode tell the two apart.
constexpr const char* kStationPath = "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0";

DeviceNotice Arrival(const std::string& path) {
  return {DeviceNotice::Kind::kArrival, path};
}
DeviceNotice Removal(const std::string& path) {
  return {DeviceNotice::Kind::kRemoval, path};
}

HidrawEntry Entry(const std::string& path, const std::string& node, const std::string& hidNode) {
  HidrawEntry entry;
  entry.path = path;
  entry.node = node;
  entry.hidNode = hidNode;
  return entry;
}

// An entry counts as unchanged only if path, node and hidNode all agree; with the same path but
// another node or counter it gives a removal and an arrival. Removals come first: {a, c} to {b,
// cNewNode} gives a and c leaving, then b and c arriving.
TEST(DiffScans, Table) {
  const HidrawEntry a = Entry("a", "hidraw1", "0003:0001:0001.0001");
  const HidrawEntry b = Entry("b", "hidraw2", "0003:0001:0001.0002");
  const HidrawEntry c = Entry("c", "hidraw3", "0003:0001:0001.0003");
  const HidrawEntry cNewNode = Entry("c", "hidraw4", "0003:0001:0001.0003");
  const HidrawEntry cNewCounter = Entry("c", "hidraw3", "0003:0001:0001.0007");
  const struct {
    std::string name;
    std::vector<HidrawEntry> before;
    std::vector<HidrawEntry> after;
    std::vector<DeviceNotice> expected;
  } cases[] = {
      {"Unchanged", {a, b}, {a, b}, {}},
      {"Arrived", {a}, {a, b}, {Arrival("b")}},
      {"Removed", {a, b}, {b}, {Removal("a")}},
      {"NewNodeSamePath", {c}, {cNewNode}, {Removal("c"), Arrival("c")}},
      {"NewCounterSameNode", {c}, {cNewCounter}, {Removal("c"), Arrival("c")}},
      {"RemovalsFirst",
       {a, c},
       {b, cNewNode},
       {Removal("a"), Removal("c"), Arrival("b"), Arrival("c")}},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(DiffScans(t.before, t.after), t.expected) << t.name;
  }
}

class WatcherTest : public ::testing::Test {
 protected:
  std::vector<DeviceNotice> Check() {
    std::vector<DeviceNotice> notices;
    watcher->Check(notices);
    return notices;
  }

  // The station re-enumerated on its port: new minor, new HID node counter.
  void Reenumerate(const std::string& oldNode, const std::string& newNode, unsigned counter) {
    // No Check runs between the two steps, so the watcher sees one changed tree. The port keeps
    // its default, and with it the path.
    sysfs.Remove(oldNode);
    FakeSysfs::Usb again;
    again.hidraw = newNode;
    again.counter = counter;
    sysfs.AddUsb(again);
  }

  // The HID node in the path carries the counter, which separates an old device from a new one on
  // the same minor.
  static Uevent RemoveEvent(const std::string& node, const std::string& hidNode) {
    return {
        "remove",
        "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.2/1-3.2:1.0/" + hidNode + "/hidraw/" + node,
        "hidraw", node};
  }

  // Declared before the watcher, so the tree is destroyed after its reader.
  FakeSysfs sysfs;
  std::unique_ptr<HidrawWatcher> watcher;
};

TEST_F(WatcherTest, ReportsChangesAfterTheFirstScan) {
  sysfs.AddUsb({});
  // The tree is filled already, so the station belongs to the baseline and the first Check is
  // empty. With false there is no socket, hence Fd() is -1 and changes come from scans alone.
  watcher = std::make_unique<HidrawWatcher>(sysfs.SysRoot(), false);
  EXPECT_EQ(watcher->Fd(), -1);
  EXPECT_THAT(Check(), IsEmpty());

  // Any HID device counts, not only the station.
  sysfs.AddOther("virtual/misc/uhid", 3, 0x046D, 0xC31C, 9, "hidraw0", "keyboard");
  EXPECT_THAT(Check(), ElementsAre(Arrival("hid#vid_046d&pid_c31c#phys-keyboard")));

  sysfs.Remove("hidraw3");
  EXPECT_THAT(Check(), ElementsAre(Removal(kStationPath)));
  EXPECT_THAT(Check(), IsEmpty());

  sysfs.AddUsb({});
  EXPECT_THAT(Check(), ElementsAre(Arrival(kStationPath)));

  // Gone and back between two scans, same port: the same path leaves and comes again.
  Reenumerate("hidraw3", "hidraw5", 6);
  EXPECT_THAT(Check(), ElementsAre(Removal(kStationPath), Arrival(kStationPath)));
  sysfs.Remove("hidraw0");
  EXPECT_THAT(Check(), ElementsAre(Removal("hid#vid_046d&pid_c31c#phys-keyboard")));
}

// The watcher has to remember a node dropped by a uevent while sysfs still lists it, or the next
// Check would take the leftover for an arrival.
TEST_F(WatcherTest, KernelRemovalIsReportedOnceBeforeSysfsCatchesUp) {
  sysfs.AddUsb({});
  watcher = std::make_unique<HidrawWatcher>(sysfs.SysRoot(), false);

  std::vector<DeviceNotice> notices;
  watcher->OnUevent(RemoveEvent("hidraw3", "0003:16D0:0B47.0005"), notices);
  EXPECT_THAT(notices, ElementsAre(Removal(kStationPath)));
  // The same message again, sysfs still showing the node, then sysfs catching up.
  notices.clear();
  watcher->OnUevent(RemoveEvent("hidraw3", "0003:16D0:0B47.0005"), notices);
  EXPECT_THAT(notices, IsEmpty());
  EXPECT_THAT(Check(), IsEmpty());
  sysfs.Remove("hidraw3");
  EXPECT_THAT(Check(), IsEmpty());

  // Back with the same minor, as the kernel often hands out.
  FakeSysfs::Usb again;
  // The removed node had counter 5, so 6 marks hidraw3 as a new device and not that leftover.
  again.counter = 6;
  sysfs.AddUsb(again);
  EXPECT_THAT(Check(), ElementsAre(Arrival(kStationPath)));
}

// Matching on the name hidraw3 alone would drop a present device: the event names counter 5, the
// tree holds counter 6.
TEST_F(WatcherTest, KernelRemovalOfAnOlderNodeLeavesTheNewOne) {
  sysfs.AddUsb({});
  Reenumerate("hidraw3", "hidraw3", 6);
  watcher = std::make_unique<HidrawWatcher>(sysfs.SysRoot(), false);

  // Queued before the first scan: it is about the node that had counter 5.
  std::vector<DeviceNotice> notices;
  watcher->OnUevent(RemoveEvent("hidraw3", "0003:16D0:0B47.0005"), notices);
  EXPECT_THAT(notices, IsEmpty());
  EXPECT_THAT(Check(), IsEmpty());

  sysfs.Remove("hidraw3");
  EXPECT_THAT(Check(), ElementsAre(Removal(kStationPath)));
}

TEST_F(WatcherTest, BackendWatcherWatchesItsSysfs) {
  HidrawConfig config;
  config.sysfsRoot = sysfs.SysRoot().string();
  config.devRoot = sysfs.DevRoot().string();
  std::unique_ptr<HotplugWatcher> backendWatcher = CreateHidrawBackend(config)->CreateWatcher();
  ASSERT_NE(backendWatcher, nullptr);
  // Rescans must run even when no uevent ever arrives.
  EXPECT_EQ(backendWatcher->IntervalMs(), 100u);

  sysfs.AddUsb({});
  std::vector<DeviceNotice> notices;
  backendWatcher->Check(notices);
  EXPECT_THAT(notices, ElementsAre(Arrival(kStationPath)));
}

// Over a real uevent socket in a network namespace of the test's own: a uevent multicast from a
// user process (not the kernel) is received, and ignored.
TEST(WatcherSocket, AUeventFromUserSpaceIsIgnored) {
  // GTEST_SKIP only returns from the function it stands in, so the thread hands its reason out and
  // the test skips after the join.
  std::string skipped;
  std::vector<DeviceNotice> notices;
  bool received = false;
  std::thread([&] {
    // Only this thread moves into the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no permission for a network namespace";
      return;
    }
    FakeSysfs sysfs;
    sysfs.AddUsb({});
    // Made after unshare, because a socket belongs to the network namespace it was opened in.
    HidrawWatcher watcher(sysfs.SysRoot(), true);
    if (watcher.Fd() < 0) {
      skipped = "no uevent socket";
      return;
    }
    const int sender = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 1;
    // Names the very node the fake tree holds, so a watcher that believed it would report a
    // removal. The NULs are added as single characters, since a plain literal would end at its
    // first one.
    const std::string message =
        std::string("remove@/devices/x/0003:16D0:0B47.0005/hidraw/hidraw3") + '\0' +
        "ACTION=remove" + '\0' + "SUBSYSTEM=hidraw" + '\0' + "DEVNAME=hidraw3" + '\0';
    if (sender < 0 || ::sendto(sender, message.data(), message.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      skipped = "cannot send a uevent here";
      if (sender >= 0) ::close(sender);
      return;
    }
    ::close(sender);
    // Proves that the message arrived, so an empty list means ignored and not lost.
    pollfd fd{watcher.Fd(), POLLIN, 0};
    received = ::poll(&fd, 1, 5000) == 1;
    watcher.Check(notices);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_TRUE(received);
  EXPECT_THAT(notices, IsEmpty());
}

}  // namespace
}  // namespace tvx::platform::hidraw
