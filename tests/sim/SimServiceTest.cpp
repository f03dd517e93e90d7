// The station's application: its records, status data, auto-inform frames, and the handhelds
// behind its tunnel and its cable pass-through.
#include <gtest/gtest.h>

#include "sim/CableHandheld.h"
#include "sim/Protocol.h"
#include "sim/Records.h"
#include "sim/SimHost.h"

namespace tvx::sim {
namespace {

// Does not watch arrivals, because no test here restarts the station.
class SimServiceTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ASSERT_TRUE(host.Open(bus->Path(0)));
  }
  SimHost host;
};

TEST_F(SimServiceTest, RecordsAreReadAndWrittenWhereTheEepromKeepsThem) {
  const auto serial = host.Ask(proto::kReadSerialNumber);
  ASSERT_TRUE(serial);
  // 0x12A is the first station's factory serial number, sent low byte first as 2A 01 00 00.
  EXPECT_EQ(serial->payload, U32(0x12A));

  struct Case {
    uint8_t read;
    uint8_t write;
    size_t size;
  } cases[] = {{proto::kReadSettings, proto::kWriteSettings, 16},
               {proto::kReadSecurity, proto::kWriteSecurity, 8},
               {proto::kReadDccSettings, proto::kWriteDccSettings, 12},
               {proto::kReadSerialNumber, proto::kWriteSerialNumber, 4}};
  for (const auto& c : cases) {
    const auto before = host.Ask(c.read);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->payload.size(), c.size);
    // Each byte gets a value of its own, A0, A1 and so on, so bytes that are swapped or shifted
    // show up in the comparison.
    Bytes changed(c.size);
    for (size_t i = 0; i < c.size; ++i)
      changed[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(host.Send(c.write, changed));  // write commands get no answer
    const auto after = host.Ask(c.read);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->payload, changed) << int(c.read);
    // A write of the wrong size changes nothing.
    ASSERT_TRUE(host.Send(c.write, Bytes(c.size - 1, 0)));
    EXPECT_EQ(host.Ask(c.read)->payload, changed);
  }
  // The serial number was the last record written. Its bytes A0 A1 A2 A3 make 0xA3A2A1A0 with the
  // low byte first.
  bus->WithState(0, [](StationState& s) { EXPECT_EQ(ReadSerialNumber(s), 0xA3A2A1A0u); });
}

TEST_F(SimServiceTest, StatusDataComesWithItsOwnHeaders) {
  // The answer arrives under another header than the request, so Ask is told which one to wait
  // for.
  const auto children = host.Ask(proto::kGetNetworkChildren, {}, proto::kNetworkChildrenData);
  ASSERT_TRUE(children);
  // A count of 2, then the addresses 0x0101 and 0x0102, low byte first.
  EXPECT_EQ(children->payload, (Bytes{2, 0x01, 0x01, 0x02, 0x01}));
  const auto state = host.Ask(proto::kGetSystemState, {}, proto::kSystemStateData);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload.size(), 14u);
  EXPECT_EQ(host.Ask(proto::kGetRailCom, {}, proto::kRailComData)->payload.size(), 6u);
  // 66 bytes do not fit a frame: the station sends the 62 that do.
  const auto module = host.Ask(proto::kWirelessModuleVersion);
  ASSERT_TRUE(module);
  EXPECT_EQ(module->payload.size(), 62u);
  EXPECT_EQ(module->payload[0], 0x03);
  EXPECT_EQ(module->payload[1], 0x02);
}

TEST_F(SimServiceTest, AutoInformFlagsMakeTheStationTalkOnItsOwn) {
  ASSERT_TRUE(host.Send(proto::kSetAutoInformFlags, U32(0x00000005)));
  EXPECT_EQ(host.Ask(proto::kGetAutoInformFlags)->payload, U32(5));
  // Two frames without a request show that the station keeps sending and does not just answer the
  // flags once.
  for (int i = 0; i < 2; ++i) {
    const auto frame = host.Receive(2000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header, proto::kSystemStateData);
  }
  ASSERT_TRUE(host.Send(proto::kSetAutoInformFlags, U32(0)));
  EXPECT_EQ(host.Ask(proto::kGetAutoInformFlags)->payload, U32(0));
  // Frames sent before the flags were cleared may still be queued; without the purge they would be
  // taken for new ones.
  host.usb.Purge(1);
  EXPECT_FALSE(host.Receive(300));
}

TEST_F(SimServiceTest, TheTunnelAcknowledgesReportsAndAnswers) {
  // Receive is used instead of Ask because the order matters, and Ask would drop the frames in
  // between.
  ASSERT_TRUE(host.Send(proto::kTunnelRequest, {0x01, 0x01, proto::kHxpReadMacAddr}));
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kTunnelAck, {0x01, 0x01, 0xF8, 1}}));
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kTunnelStatus, {1}}));
  // The last two bytes are the MAC address 0x1A01, low byte first.
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kTunnelResponse, {0x01, 0x01, 0xF8, 0x01, 0x1A}}));

  // Nobody at that address: the station says so and nothing follows.
  ASSERT_TRUE(host.Send(proto::kTunnelRequest, {0x99, 0x09, proto::kHxpReadMacAddr}));
  // The last byte of the acknowledgement is 0 where a known handheld gives 1.
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kTunnelAck, {0x99, 0x09, 0xF8, 0}}));
  EXPECT_FALSE(host.Receive(200));
}

TEST_F(SimServiceTest, TheCablePassThroughAcceptsThenPassesTheAnswer) {
  // The low nibble of 0xD1 announces one data byte, 0x0B, and the check byte is the XOR of both:
  // 0xD1 ^ 0x0B = 0xDA.
  ASSERT_TRUE(host.Send(proto::kCablePassThrough, {0xD1, 0x0B, 0xDA}));
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kCablePassThrough, {0, 0}}));
  const Bytes answer = {0xD5, 0x0B, 3, 1, 0x01, 0x23};
  Bytes withCheck = answer;
  withCheck.push_back(XBusCheck(answer));
  EXPECT_EQ(host.Receive(), (HostFrame{proto::kCablePassThrough, withCheck}));

  // A message whose length does not match its header is not put on the bus.
  ASSERT_TRUE(host.Send(proto::kCablePassThrough, {0xD2, 0x0B, 0xDA}));
  const auto refused = host.Receive();
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->payload, (Bytes{0, 0}));
  EXPECT_FALSE(host.Receive(200));
}

}  // namespace
}  // namespace tvx::sim
