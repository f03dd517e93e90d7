/*
 * Runs THidUsb against a scripted station and checks opening, reading, writing and the matching of
 * device notices. The fixture supplies the station, its back-end and new components; a test then
 * compares what the caller passes or gets with what the station receives or sends. A report of 65
 * bytes is an identifier and 64 bytes of data, and callers deal only with the data. Tests that
 * need another device remove the fixture's station and add their own before the component opens
 * it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Tick.h"
#include "usb/HidUsb.h"
#include "usb/StationFixture.h"

namespace tvx::usb {
namespace {

using testing::Report;

// Makes IsOwnDevice public so that a test can call it directly with made-up notices.
class ExposedHidUsb : public THidUsb {
 public:
  using THidUsb::IsOwnDevice;
};

class HidUsbTest : public StationFixture {};

TEST_F(HidUsbTest, OpenCreatesTheInputThenTheOutputEndpointBothNumberOne) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  EXPECT_TRUE(usb->Connected());
  EXPECT_EQ(usb->DeviceName(), kStationPath);
  ASSERT_EQ(usb->EndPointList().Count(), 2);
  // The positions are part of what is checked: input at 0, output at 1. Both have the number 1, so
  // a lookup by number needs the direction as well.
  const auto input = usb->EndPointList().Get(0);
  const auto output = usb->EndPointList().Get(1);
  EXPECT_EQ(input->Adress(), 1);
  EXPECT_EQ(input->Direction(), dRead);
  EXPECT_EQ(input->TransferMode(), tmInterrupt);
  // 64 bytes of data and the identifier in front.
  EXPECT_EQ(input->PacketSize(), 65);
  EXPECT_EQ(output->Adress(), 1);
  EXPECT_EQ(output->Direction(), dWrite);
  EXPECT_EQ(output->PacketSize(), 65);
  EXPECT_EQ(usb->EndPointList().FindByParams(1, dRead), input);
  EXPECT_EQ(usb->ManufacturerStr(), "Travonix");
  EXPECT_EQ(usb->SerialNumberStr(), "0000012A");
}

TEST_F(HidUsbTest, EveryWriteIsOneFullReportWithIdentifierZeroAndZerosBehind) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  // 70 bytes are six more than a report can carry, so the second round shows what happens to the
  // excess.
  std::vector<uint8_t> data(70);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i + 1);
  for (const uint16_t size : {uint16_t{5}, uint16_t{70}}) {
    ASSERT_TRUE(usb->Write(1, data.data(), size, false));
    const auto report = station->Receive();
    ASSERT_TRUE(report);
    // A size of 5 gives the identifier 0, the bytes 1 to 5 and 59 zeros. A size of 70 gives 1 to
    // 64, and the last six are dropped.
    Report expected(65, 0);
    std::copy_n(data.begin(), std::min<int>(size, 64), expected.begin() + 1);
    EXPECT_EQ(*report, expected) << size;
  }
  // No endpoint has the number 2, so the write fails. That nothing more arrives afterwards also
  // shows that the six excess bytes did not go out as a second report.
  EXPECT_FALSE(usb->Write(2, data.data(), 5, false));
  EXPECT_FALSE(station->Receive(20));
}

TEST_F(HidUsbTest, ReadsDropTheIdentifierAndCutTheRestToTheCallersBuffer) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  Report sent(64);
  // The values run from 0x80 to 0xBF, so an identifier of 0 left in front would show at once.
  for (size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<uint8_t>(0x80 + i);
  // With room for 10 the caller gets 0x80 to 0x89, and the size tells how many bytes were stored.
  for (const uint16_t max : {uint16_t{64}, uint16_t{10}}) {
    station->Send(sent);
    uint8_t buffer[64] = {};
    uint16_t size = 0;
    ASSERT_TRUE(usb->Read(1, buffer, max, size, 2000));
    EXPECT_EQ(size, max);
    EXPECT_EQ(Report(buffer, buffer + size), Report(sent.begin(), sent.begin() + max));
  }
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 0));  // the rest went with its report
  // There is no endpoint 0, so this read fails for want of an endpoint and not of data.
  EXPECT_FALSE(usb->Read(0, buffer, 64, size, 0));
}

TEST_F(HidUsbTest, AReportWithAnotherIdentifierIsDeliveredWithoutIt) {
  backend->Remove(kStationPath, false);
  // With numbered reports the first byte the station sends is the identifier itself, here 0x07.
  // The read has to drop it just as it drops a 0, which leaves three bytes.
  station = backend->Add({.caps = platform::HidCaps{9, 9, 0}, .numberedReports = true});
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  station->Send(Report{0x07, 1, 2, 3});
  uint8_t buffer[64];
  uint16_t size = 0;
  ASSERT_TRUE(usb->Read(1, buffer, 64, size, 2000));
  EXPECT_EQ(Report(buffer, buffer + size), (Report{1, 2, 3}));
}

TEST_F(HidUsbTest, OwnDeviceIsTheOpenPathInAnyLetterCaseAndOnlyForInterfaceNotices) {
  ExposedHidUsb usb;
  ASSERT_TRUE(usb.Open(kStationPath));
  // The second row differs from the open path only in letter case, the third only in the port, and
  // the last only in the type of the notice.
  struct Case {
    uint32_t type;
    std::string name;
    bool own;
  } cases[] = {
      {DBT_DEVTYP_DEVICEINTERFACE, kStationPath, true},
      {DBT_DEVTYP_DEVICEINTERFACE, "HID#VID_16D0&PID_0B47#USB-1-1:1.0", true},
      {DBT_DEVTYP_DEVICEINTERFACE, "hid#vid_16d0&pid_0b47#usb-1-2:1.0", false},
      {2, kStationPath, false},
  };
  for (const auto& c : cases) {
    TDevBroadcastDeviceInterface broadcast;
    broadcast.dbch_devicetype = c.type;
    broadcast.dbcc_name = c.name;
    EXPECT_EQ(usb.IsOwnDevice(broadcast), c.own) << c.name << " " << c.type;
  }
}

TEST_F(HidUsbTest, OpeningAConnectedComponentChangesNothing) {
  auto usb = NewComponent();
  int connected = 0;
  usb->OnConnected.Set([&](platform::TObject*) { ++connected; });
  ASSERT_TRUE(usb->Open(kStationPath));
  const auto input = usb->EndPointList().Get(0);
  // No station has this path. The call still succeeds because the component is connected already,
  // and the open station stays as it is.
  EXPECT_TRUE(usb->Open("hid#vid_16d0&pid_0b47#usb-9-9:1.0"));
  EXPECT_EQ(usb->EndPointList().Get(0), input);
  EXPECT_EQ(usb->DeviceName(), kStationPath);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(station->OpenCount(), 3);  // control, input, output
}

TEST_F(HidUsbTest, FailedOpensLeaveNothingOpenAndRaiseNoEvent) {
  // The first case has usable capabilities, so only its path can make it fail; the other two have
  // the right path and fail by one report length each.
  struct Case {
    const char* what;
    std::optional<platform::HidCaps> caps;
    const char* path;
    const char* error;
  } cases[] = {
      {"missing path", platform::HidCaps{65, 65, 0}, "hid#vid_16d0&pid_0b47#usb-9-9:1.0",
       "Gerät nicht gefunden"},
      {"input report too long", platform::HidCaps{40000, 65, 0}, kStationPath, "zu groß"},
      {"output report too long", platform::HidCaps{65, 32769, 0}, kStationPath, "zu groß"},
  };
  for (const auto& c : cases) {
    // Each round replaces the station left by the round before, as the capabilities are fixed when
    // it is added.
    backend->Remove(kStationPath, false);
    station = backend->Add({.caps = c.caps});
    auto usb = NewComponent();
    int events = 0;
    usb->OnConnected.Set([&](platform::TObject*) { ++events; });
    // Both events go into one count: an open that fails half-way must not report a disconnect for
    // a connection it never announced.
    usb->OnDisconnected.Set([&](platform::TObject*) { ++events; });
    EXPECT_FALSE(usb->Open(c.path)) << c.what;
    EXPECT_FALSE(usb->Connected());
    EXPECT_EQ(usb->DeviceName(), "");
    EXPECT_EQ(usb->EndPointList().Count(), 0);
    EXPECT_EQ(events, 0) << c.what;
    EXPECT_NE(usb->OpenError().find(c.error), std::string::npos) << usb->OpenError();
  }
}

TEST_F(HidUsbTest, UnreadableCapabilitiesDoNotFailTheOpen) {
  backend->Remove(kStationPath, false);
  station = backend->Add({.caps = std::nullopt});
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  // Lengths of 0 stand for capabilities that could not be read. The component still counts as
  // open, and a read on it just returns false.
  EXPECT_EQ(usb->Capabilities().InputReportByteLength, 0);
  EXPECT_EQ(usb->Capabilities().OutputReportByteLength, 0);
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 10));
}

TEST_F(HidUsbTest, ExchangesWorkInsideOnConnected) {
  testing::PeerThread peer(station, testing::Echo);
  auto usb = NewComponent();
  uint16_t size = 0;
  uint8_t answer[64] = {};
  // The handler runs before Open returns, as the checks right after Open rely on its results.
  // Endpoints must therefore be ready for use before the event is raised.
  usb->OnConnected.Set([&](platform::TObject*) {
    const uint8_t request[] = {3, 0x01, 0x5A};
    usb->WriteAndRead(1, request, 3, 1, answer, 64, size, 2000);
  });
  ASSERT_TRUE(usb->Open(kStationPath));
  // The request had three bytes, but the answer comes back as a full report without its
  // identifier.
  EXPECT_EQ(size, 64);
  EXPECT_EQ(answer[2], 0x5A);
}

TEST_F(HidUsbTest, OpenWithSerialNumberComparesExactlyAndTriesEachDevice) {
  backend->Remove(kStationPath, false);
  // The two serial numbers differ only in the case of the last letter, so a comparison that
  // ignores case would stop at the wrong device.
  backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-1:1.0", .serial = "0000012a"});
  backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-2:1.0", .serial = "0000012A"});
  auto usb = NewComponent();
  std::vector<std::string> events;
  usb->OnConnected.Set([&](platform::TObject*) { events.push_back("+" + usb->DeviceName()); });
  usb->OnDisconnected.Set([&](platform::TObject*) { events.push_back("-"); });
  ASSERT_TRUE(usb->OpenWithSerialNumber("0000012A"));
  EXPECT_EQ(usb->DeviceName(), "hid#vid_16d0&pid_0b47#usb-1-2:1.0");
  // Each candidate is opened, compared and closed again if it does not match. Handlers of
  // OnConnected therefore also run for devices that are not the one wanted.
  EXPECT_EQ(events, (std::vector<std::string>{"+hid#vid_16d0&pid_0b47#usb-1-1:1.0", "-",
                                              "+hid#vid_16d0&pid_0b47#usb-1-2:1.0"}));
  usb->Close();
  // When no serial number matches, the last device tried must not stay open.
  EXPECT_FALSE(usb->OpenWithSerialNumber("0000FFFF"));
  EXPECT_FALSE(usb->Connected());
}

}  // namespace
}  // namespace tvx::usb
