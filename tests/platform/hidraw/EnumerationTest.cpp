/*
 * Builds fake sysfs trees and checks which HID interfaces a scan finds, the path text each gets
 * and the order they come in. Enumerate goes through the backend and its interface GUID, while
 * ScanHidraw is called directly where the node or the USB directory matters. A path is made of ids
 * and a place, such as a USB port, so it stays the same when node numbers change. Broken entries
 * are skipped without harm to the rest. The last two tables check the parsing of HID_ID and the
 * cutting of strings by UTF-16 units.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/FakeSysfs.h"
#include "platform/hidraw/HidrawBackend.h"
#include "platform/hidraw/SysfsHid.h"

namespace tvx::platform::hidraw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeSysfs;
using ::testing::IsEmpty;

// The path of the device that AddUsb({}) creates: vendor and product id, then port 1-3.2,
// configuration 1 and interface 0, as USB interfaces are named in sysfs.
constexpr const char* kStationPath = "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0";

std::vector<std::string> Paths(const std::vector<HidInterfaceInfo>& interfaces) {
  std::vector<std::string> paths;
  for (const HidInterfaceInfo& info : interfaces)
    paths.push_back(info.path);
  return paths;
}

class EnumerationTest : public ::testing::Test {
 protected:
  // Makes a new backend for each call, pointed at the fake tree, so nothing is remembered from an
  // earlier scan.
  std::vector<HidInterfaceInfo> Enumerate(const TGUID& guid = kHidInterfaceGuid) {
    HidrawConfig config;
    config.sysfsRoot = sysfs.SysRoot().string();
    config.devRoot = sysfs.DevRoot().string();
    return CreateHidrawBackend(config)->Enumerate(guid);
  }

  FakeSysfs sysfs;
};

TEST_F(EnumerationTest, StationGetsPathFromPortAndInterface) {
  sysfs.AddUsb({});
  const std::vector<HidInterfaceInfo> interfaces = Enumerate();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].path, kStationPath);
  EXPECT_EQ(interfaces[0].vendorId, 0x16D0);
  EXPECT_EQ(interfaces[0].productId, 0x0B47);
}

TEST_F(EnumerationTest, OtherInterfaceClassFindsNothing) {
  sysfs.AddUsb({});
  TGUID other = kHidInterfaceGuid;
  // One changed bit makes it a different GUID, so the device in the tree must not match.
  other.Data4[7] ^= 1;
  EXPECT_THAT(Enumerate(other), IsEmpty());
}

TEST_F(EnumerationTest, NoHidrawClassFindsNothing) {
  // The directory itself is gone, not just empty. That counts as no devices and not as an error.
  fs::remove_all(sysfs.SysRoot() / "class");
  EXPECT_THAT(Enumerate(), IsEmpty());
}

TEST_F(EnumerationTest, IdsAreLowerCaseHex) {
  FakeSysfs::Usb device;
  device.vendorId = 0xABCD;
  device.productId = 0x00EF;
  sysfs.AddUsb(device);
  EXPECT_THAT(Paths(Enumerate()), ElementsAre("hid#vid_abcd&pid_00ef#usb-1-3.2:1.0"));
}

TEST_F(EnumerationTest, OrderFollowsPathsNotNodeNumbers) {
  // Port 1-10 sorts after 1-2 as text and hidraw10 before hidraw2: the order must be by path
  // whichever nodes the ports got.
  for (const bool swapped : {false, true}) {
    // A tree for each pass, because both use the same ports and node names.
    FakeSysfs local;
    FakeSysfs::Usb a;
    a.port = "1-10";
    a.hidraw = swapped ? "hidraw2" : "hidraw10";
    FakeSysfs::Usb b;
    b.port = "1-2";
    b.hidraw = swapped ? "hidraw10" : "hidraw2";
    FakeSysfs::Usb c;
    // Same port as b with interface 1, so the order is settled by the end of the path, 1.0 before
    // 1.1.
    c.port = "1-2";
    c.interface = 1;
    c.hidraw = "hidraw1";
    local.AddUsb(a);
    local.AddUsb(b);
    local.AddUsb(c);
    std::vector<std::string> paths;
    for (const HidrawEntry& entry : ScanHidraw(local.SysRoot()))
      paths.push_back(entry.path);
    EXPECT_THAT(paths, ElementsAre("hid#vid_16d0&pid_0b47#usb-1-10:1.0",
                                   "hid#vid_16d0&pid_0b47#usb-1-2:1.0",
                                   "hid#vid_16d0&pid_0b47#usb-1-2:1.1"))
        << "swapped=" << swapped;
  }
}

TEST_F(EnumerationTest, PathSurvivesReenumerationOnSamePort) {
  sysfs.AddUsb({});
  const std::vector<HidrawEntry> before = ScanHidraw(sysfs.SysRoot());
  sysfs.Remove("hidraw3");
  FakeSysfs::Usb again;
  // A device plugged in again gets a new node and a new HID counter; the port is left at its
  // default and so is the same.
  again.hidraw = "hidraw7";
  again.counter = 6;
  sysfs.AddUsb(again);
  const std::vector<HidrawEntry> after = ScanHidraw(sysfs.SysRoot());

  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].path, before[0].path);
  EXPECT_EQ(before[0].node, "hidraw3");
  EXPECT_EQ(after[0].node, "hidraw7");
  EXPECT_EQ(after[0].hidNode, "0003:16D0:0B47.0006");
  // Canonical on the expected side, as the scan reports the directory with links resolved.
  EXPECT_EQ(after[0].usbDeviceDir, fs::canonical(sysfs.UsbDeviceDir("1-3.2")));
}

struct FallbackCase {
  std::string name;
  std::string parent;
  uint16_t bus;
  // Goes into the path after "phys-" when not empty, with '/', space and '#' turned into '_':
  // "3/in put#0" ends as "3_in_put_0". When empty, the last part of parent follows "node-"
  // instead.
  std::string phys;
  std::string path;
};

// Keeps the case's name, not its bytes, in the test's name.
void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class FallbackTest : public EnumerationTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, InterfaceOffUsbGetsPathFromPhysOrParent) {
  const FallbackCase& c = GetParam();
  sysfs.AddOther(c.parent, c.bus, 0x046D, 0xB33D, 4, "hidraw0", c.phys);
  const std::vector<HidrawEntry> entries = ScanHidraw(sysfs.SysRoot());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, c.path);
  EXPECT_TRUE(entries[0].usbDeviceDir.empty());
}

// A USB path needs both the USB bus number and a USB interface as parent. UhidOddPhys has the bus,
// InterfaceNameOffUsb has the name, and both fall back.
INSTANTIATE_TEST_SUITE_P(
    Table, FallbackTest,
    ::testing::Values(FallbackCase{"Bluetooth", "virtual/bluetooth/hci0/hci0:256", 0x0005,
                                   "00:1a:7d:da:71:13",
                                   "hid#vid_046d&pid_b33d#phys-00:1a:7d:da:71:13"},
                      // uhid may claim to be on USB, but its parent is no USB interface.
                      FallbackCase{"UhidOddPhys", "virtual/misc/uhid", 0x0003,
                                   "usb-0000:00:14.0-3/in put#0",
                                   "hid#vid_046d&pid_b33d#phys-usb-0000:00:14.0-3_in_put_0"},
                      FallbackCase{"I2cWithoutPhys", "platform/i2c-1/i2c-ELAN0001:00", 0x0018, "",
                                   "hid#vid_046d&pid_b33d#node-i2c-ELAN0001:00"},
                      // An interface-like name on a bus that is not USB.
                      FallbackCase{"InterfaceNameOffUsb", "usb1/1-4/1-4:1.0", 0x0005, "",
                                   "hid#vid_046d&pid_b33d#node-1-4:1.0"}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(EnumerationTest, SharedFallbackPathsAreMadeUnique) {
  // Open compares paths without regard to case, so "AB" and "ab" collide as well.
  sysfs.AddOther("virtual/misc/uhid", 3, 0x1234, 0x0001, 0x12, "hidraw5", "ab");
  // Folding case puts this one in a group with the two "ab" entries. Compared exactly, it would
  // stand alone and the others would come out as "ab" and "ab#2".
  sysfs.AddOther("virtual/misc/uhid", 3, 0x1234, 0x0001, 0x9, "hidraw4", "AB");
  sysfs.AddOther("virtual/misc/uhid", 3, 0x1234, 0x0001, 0x10A, "hidraw6", "ab");
  std::vector<std::pair<std::string, std::string>> found;
  for (const HidrawEntry& entry : ScanHidraw(sysfs.SysRoot())) {
    found.emplace_back(entry.path, entry.node);
  }
  // Numbered by the HID node's counter: 0x9, 0x12, 0x10A.
  EXPECT_THAT(found, ElementsAre(std::pair{"hid#vid_1234&pid_0001#phys-AB", "hidraw4"},
                                 std::pair{"hid#vid_1234&pid_0001#phys-ab#2", "hidraw5"},
                                 std::pair{"hid#vid_1234&pid_0001#phys-ab#3", "hidraw6"}));
}

struct MalformedCase {
  std::string name;
  // Runs on a tree that already holds the healthy station and adds one broken entry beside it.
  std::function<void(FakeSysfs&)> damage;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

class MalformedEntryTest : public EnumerationTest,
                           public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedEntryTest, IsLeftOut) {
  sysfs.AddUsb({});
  GetParam().damage(sysfs);
  // An exact match: the broken entry must not show up, and it must not keep the scan from
  // reporting the station.
  EXPECT_THAT(Paths(Enumerate()), ElementsAre(kStationPath));
}

fs::path OtherParent(FakeSysfs& sysfs) {
  return sysfs.SysRoot() / "devices/virtual/misc/uhid";
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedEntryTest,
    ::testing::Values(MalformedCase{"NoHidId",
                                    [](FakeSysfs& s) {
                                      // The directory name holds the ids, yet the entry is left
                                      // out: they are taken from HID_ID in uevent.
                                      s.AddHidNode(OtherParent(s), "0003:1234:0001.0009", "hidraw9",
                                                   "HID_NAME=x\nHID_PHYS=p\n");
                                    }},
                      MalformedCase{"HidIdNotHex",
                                    [](FakeSysfs& s) {
                                      // Must fail as a whole, not stop at the first letter that is
                                      // no hex digit and use what came before.
                                      s.AddHidNode(OtherParent(s), "0003:1234:0001.0009", "hidraw9",
                                                   "HID_ID=0003:0000zz34:00000001\n");
                                    }},
                      MalformedCase{"HidIdTooWide",
                                    [](FakeSysfs& s) {
                                      // Eight digits, but 0x16D00 does not fit the 16 bits of a
                                      // vendor id. Cut off, it would pass as 0x6D00.
                                      s.AddHidNode(OtherParent(s), "0003:1234:0001.0009", "hidraw9",
                                                   "HID_ID=0003:00016D00:00000001\n");
                                    }},
                      MalformedCase{"HidIdMissingField",
                                    [](FakeSysfs& s) {
                                      s.AddHidNode(OtherParent(s), "0003:1234:0001.0009", "hidraw9",
                                                   "HID_ID=0003:00001234\n");
                                    }},
                      MalformedCase{"NoUevent",
                                    [](FakeSysfs& s) {
                                      // This HID_ID is well formed, here and in the cases below,
                                      // so the damage done afterwards is what drops the entry.
                                      const fs::path dir =
                                          s.AddHidNode(OtherParent(s), "0003:1234:0001.0009",
                                                       "hidraw9", "HID_ID=0003:1234:0001\n");
                                      fs::remove(dir / "uevent");
                                    }},
                      // Opening a FIFO for reading would wait for a writer.
                      MalformedCase{"UeventIsFifo",
                                    [](FakeSysfs& s) {
                                      const fs::path dir =
                                          s.AddHidNode(OtherParent(s), "0003:1234:0001.0009",
                                                       "hidraw9", "HID_ID=0003:1234:0001\n");
                                      fs::remove(dir / "uevent");
                                      ASSERT_EQ(::mkfifo((dir / "uevent").c_str(), 0600), 0);
                                    }},
                      MalformedCase{"VanishedDevice",
                                    [](FakeSysfs& s) {
                                      const fs::path dir =
                                          s.AddHidNode(OtherParent(s), "0003:1234:0001.0009",
                                                       "hidraw9", "HID_ID=0003:1234:0001\n");
                                      fs::remove_all(dir);
                                    }},
                      MalformedCase{"NoDeviceLink",
                                    [](FakeSysfs& s) {
                                      const fs::path dir =
                                          s.AddHidNode(OtherParent(s), "0003:1234:0001.0009",
                                                       "hidraw9", "HID_ID=0003:1234:0001\n");
                                      // This link leads from the hidraw node back to its HID
                                      // device, which holds the uevent.
                                      fs::remove(dir / "hidraw/hidraw9/device");
                                    }},
                      MalformedCase{"NotAHidrawName",
                                    [](FakeSysfs& s) {
                                      s.AddHidNode(OtherParent(s), "0003:1234:0001.0009", "hidrawX",
                                                   "HID_ID=0003:1234:0001\n");
                                    }}),
    [](const auto& testInfo) { return testInfo.param.name; });

struct HidIdCase {
  std::string text;
  std::optional<HidId> expected;
};

TEST(ParseHidId, Table) {
  // Three hex fields of one to eight digits each, in either case, with nothing before or after.
  // "18" gives 0x18, not 18. Nine digits are refused even though the value 0x16D0 would fit, and
  // so are a sign and a trailing space, which strtoul would not object to.
  const HidIdCase cases[] = {
      {"0003:000016D0:00000B47", HidId{3, 0x16D0, 0x0B47}},
      {"0005:0000046d:0000b33d", HidId{5, 0x046D, 0xB33D}},
      {"18:1:2", HidId{0x18, 1, 2}},
      {"0003:000016D0:00000B47:1", std::nullopt},
      {"0003:000016D0", std::nullopt},
      {"0003::00000B47", std::nullopt},
      {"0003:000016D0:", std::nullopt},
      {"0003:0000016D0:00000B47", std::nullopt},  // nine digits
      {"0003:-16D0:00000B47", std::nullopt},
      {"0003:000016D0:00000B47 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const HidIdCase& c : cases) {
    const std::optional<HidId> id = ParseHidId(c.text);
    // ASSERT, because the lines below read both sides and need them to agree on having a value.
    ASSERT_EQ(id.has_value(), c.expected.has_value()) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->bus, c.expected->bus) << c.text;
    EXPECT_EQ(id->vendorId, c.expected->vendorId) << c.text;
    EXPECT_EQ(id->productId, c.expected->productId) << c.text;
  }
}

TEST(TruncateUtf16, CutsAtCharacterBoundaries) {
  const std::string a79(79, 'a');
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
      s += "\xC3\xA4";  // U+00E4, one unit
    return s;
  }();
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
  // The limit is 80 UTF-16 units. 100 umlauts of one unit each keep 80, which is 160 bytes. 79
  // letters leave room for one unit, so the emoji with two is dropped whole; after 78 letters it
  // fits exactly and the "b" goes. Bytes that form no character become U+FFFD one by one: the cut
  // E2 82 gives two.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(100, 'a'), std::string(80, 'a')},
      {umlauts, umlauts.substr(0, 160)},
      {a79 + emoji, a79},
      {a79.substr(1) + emoji + "b", a79.substr(1) + emoji},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // U+20AC stays
      {"ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a lone surrogate
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateUtf16(c.text, kMaxStringUnits), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tvx::platform::hidraw
