/*
 * Checks the steps from a raw netlink message to the node that went away. ParseUevent splits the
 * text into action, device path, subsystem and device name; ParseKernelUevent also looks at the
 * sender; RemovedHidraw picks out hidraw removals and gives the node with its HID node. Each
 * returns an empty optional for what it does not accept.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/hidraw/HotplugMonitor.h"
#include "platform/hidraw/Uevent.h"

namespace tvx::platform::hidraw {
namespace {

using namespace std::string_literals;

// Ends in the two names RemovedHidraw needs: the HID node with its counter and, after hidraw, the
// node itself.
const std::string kDevpath =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.2/1-3.2:1.0/0003:16D0:0B47.0005/hidraw/hidraw3";

// A hidraw remove as the kernel sends it, NUL after every field.
const std::string kRemove =
    "remove@" + kDevpath + "\0ACTION=remove\0DEVPATH="s + kDevpath +
    "\0SUBSYSTEM=hidraw\0MAJOR=242\0MINOR=3\0DEVNAME=hidraw3\0SEQNUM=4711\0"s;

// Passes the full size, since a message has NULs inside. The view does not own the text, so the
// string must outlive it.
std::span<const char> Bytes(const std::string& text) {
  return {text.data(), text.size()};
}

// Only the header before the first NUL is required: an action, an @ and a path that starts with a
// slash. Missing fields stay empty.
TEST(ParseUevent, Table) {
  const struct {
    std::string name;
    std::string message;
    std::optional<Uevent> expected;
  } cases[] = {
      {"HidrawRemove", kRemove, Uevent{"remove", kDevpath, "hidraw", "hidraw3"}},
      {"LastFieldWithoutNul", "add@/devices/x\0SUBSYSTEM=hidraw\0DEVNAME=/dev/hidraw4"s,
       Uevent{"add", "/devices/x", "hidraw", "/dev/hidraw4"}},
      {"OddFieldsSkipped", "change@/devices/x\0\0NOEQUALS\0=\0SUBSYSTEM=usb\0"s,
       Uevent{"change", "/devices/x", "usb", ""}},
      {"HeaderOnly", "remove@/devices/x"s, Uevent{"remove", "/devices/x", "", ""}},
      {"Empty", ""s, std::nullopt},
      {"NoAt", "ACTION=remove\0SUBSYSTEM=hidraw\0"s, std::nullopt},
      {"NoAction", "@/devices/x\0"s, std::nullopt},
      {"NoDevpath", "remove@\0SUBSYSTEM=hidraw\0"s, std::nullopt},
      {"RelativeDevpath", "remove@devices/x\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseUevent(Bytes(c.message)), c.expected) << c.name;
  }
}

// Sender and form must both fit. Port 0 is the kernel's, yet the libudev message is refused from
// there too: its first field is no action@path header.
TEST(ParseKernelUevent, BelievesOnlyTheKernel) {
  const std::string libudev = "libudev\0\xfe\xed\xca\xfe"s + kRemove;
  const struct {
    std::string name;
    std::string message;
    uint32_t sender;
    bool accepted;
  } cases[] = {
      {"Kernel", kRemove, 0, true},
      {"OtherProcess", kRemove, 1234, false},
      {"LibudevFromKernelPort", libudev, 0, false},
      {"LibudevFromUdevd", libudev, 567, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseKernelUevent(Bytes(c.message), c.sender).has_value(), c.accepted) << c.name;
  }
}

// A /dev/ prefix is taken off the device name, and the end of the path serves when that name is
// empty.
TEST(RemovedHidraw, Table) {
  const std::string hidNode = "0003:16D0:0B47.0005";
  const struct {
    std::string name;
    Uevent event;
    std::optional<RemovedNode> expected;
  } cases[] = {
      {"PlainName", {"remove", kDevpath, "hidraw", "hidraw3"}, RemovedNode{"hidraw3", hidNode}},
      {"DevPrefix",
       {"remove", kDevpath, "hidraw", "/dev/hidraw3"},
       RemovedNode{"hidraw3", hidNode}},
      {"NameFromDevpath", {"remove", kDevpath, "hidraw", ""}, RemovedNode{"hidraw3", hidNode}},
      // A path that does not end in the node: any HID node with that minor.
      {"OddDevpath",
       {"remove", "/devices/virtual/x", "hidraw", "hidraw3"},
       RemovedNode{"hidraw3", ""}},
      {"Add", {"add", kDevpath, "hidraw", "hidraw3"}, std::nullopt},
      {"OtherSubsystem",
       {"remove", "/devices/x/input/input7", "input", "input/event5"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemovedHidraw(c.event), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tvx::platform::hidraw
