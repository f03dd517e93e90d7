// The cable handheld's commands: byte for byte against a scripted station, and as a whole against
// the simulated handheld behind the simulated station.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/Device.h"
#include "device/ScriptedStation.h"
#include "device/SimDeviceTest.h"
#include "device/StationProtocol.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {
namespace {

constexpr size_t kBlock = 128;

// The check byte is the XOR of all bytes before it: 0xD1, 0x0B gives 0xDA. The XOR over the
// complete message is therefore zero.
Bytes WithCheck(Bytes message) {
  uint8_t check = 0;
  for (const uint8_t b : message)
    check ^= b;
  message.push_back(check);
  return message;
}

// The station's acceptance of a message, sent ahead of any answer from the handheld. Another
// second byte, such as 0x02 or 0x03 in the tests below, means that the message was not taken.
const Bytes kTaken = {0x00, 0x00};

// Plays the station and the handheld at once. Station installs a function that maps each message
// to the frames coming back, usually kTaken and then the handheld's answer, and a later call
// replaces it. The tests then compare what the device call returned and, through Messages, what it
// sent.
class CableHandheldWireTest : public ScriptedDeviceTest {
 protected:
  // What the station passes back for one message: its frames with header 0x41.
  using Reply = std::function<std::vector<Bytes>(const Bytes& message)>;

  void Station(Reply reply) {
    station.On(hCableHandheld, [reply](const Bytes& message) {
      std::vector<Bytes> frames;
      for (const Bytes& payload : reply(message))
        frames.push_back(Frame(hCableHandheld, payload));
      return frames;
    });
  }
  // A station that takes every message, and a handheld that answers each with its own code,
  // except the data messages of a block, which it never answers.
  void EchoingHandheld() {
    Station([](const Bytes& m) {
      // The size is tested first, as a message shorter than two bytes has no code to look at.
      if (m.size() < 2 || m[1] == 0xD2) return std::vector<Bytes>{kTaken};
      return std::vector<Bytes>{kTaken, WithCheck({0xD1, m[1]})};
    });
  }

  // The cable-bus messages the host sent, check bytes included.
  std::vector<Bytes> Messages() {
    // The list grows over the whole test, so tests either count from a remembered size or look at
    // the last entry.
    std::vector<Bytes> messages;
    for (const auto& [header, payload] : station.Requests()) {
      if (header == hCableHandheld) messages.push_back(payload);
    }
    return messages;
  }
};

TEST_F(CableHandheldWireTest, EachCommandSendsItsMessageAndTakesItsAnswer) {
  // The first byte is 0xD0 plus the number of bytes after it, check byte not counted: 0xD1 for a
  // code alone, 0xD3 for a code with two data bytes. The second byte is the code, which the answer
  // must repeat.
  struct Case {
    const char* what;
    std::function<bool(TDevice&)> call;
    Bytes message;  // without check byte
  } cases[] = {
      {"EnterTestMode", [](TDevice& d) { return d.HXU_EnterTestMode(); }, {0xD2, 0x01, 0x00}},
      {"ExitTestMode", [](TDevice& d) { return d.HXU_ExitTestMode(); }, {0xD2, 0x00, 0x00}},
      {"EnterBootMode", [](TDevice& d) { return d.HXU_EnterBootMode(); }, {0xD1, 0xD0}},
      {"InitData", [](TDevice& d) { return d.HXU_InitData(); }, {0xD1, 0xD1}},
      {"WriteData", [](TDevice& d) { return d.HXU_WriteData(7, 0x5A); }, {0xD3, 0xD3, 7, 0x5A}},
      {"ExitBootMode", [](TDevice& d) { return d.HXU_ExitBootMode(); }, {0xD1, 0xD4}},
  };
  EchoingHandheld();
  for (const auto& c : cases) {
    const size_t before = Messages().size();
    EXPECT_TRUE(c.call(*device)) << c.what;
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), before + 1) << c.what;
    EXPECT_EQ(messages.back(), WithCheck(c.message)) << c.what;
  }
}

TEST_F(CableHandheldWireTest, TheAnswerTest) {
  // A command succeeds when the first frame is exactly 00 00 and the next carries a first byte of
  // the 0xD group, the code sent, and a check byte. In D0 D0 the first byte announces nothing
  // after it, so the second D0 is the check byte of a bare header, not the code, although it has
  // the same value.
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
    bool ok;
  } cases[] = {
      {"its code", {kTaken, WithCheck({0xD1, 0xD0})}, true},
      {"another group with its code", {kTaken, WithCheck({0xE1, 0xD0})}, false},
      {"another code", {kTaken, WithCheck({0xD1, 0xD4})}, false},
      {"no check byte behind the code", {kTaken, {0xD0, 0xD0}}, false},
      {"no answer", {kTaken}, false},
      {"acceptance with a status", {{0x00, 0x02}}, false},
      {"acceptance of one byte", {{0x00}}, false},
      {"acceptance of three bytes", {{0x00, 0x00, 0x00}}, false},
      {"answer without acceptance", {WithCheck({0xD1, 0xD0})}, false},
  };
  for (const auto& c : cases) {
    // By value: the peer may still answer a late request after the case is gone.
    Station([frames = c.frames](const Bytes&) { return frames; });
    EXPECT_EQ(device->HXU_EnterBootMode(), c.ok) << c.what;
  }
}

TEST_F(CableHandheldWireTest, VersionAnswer) {
  struct Case {
    const char* what;
    // The software version arrives high byte first, 0x12 0x34 for 0x1234.
    Bytes answer;
    bool ok;
    uint8_t xbus, sub;
    uint16_t software;
  } cases[] = {
      {"full", WithCheck({0xD5, 0x0B, 0x03, 0x01, 0x12, 0x34}), true, 3, 1, 0x1234},
      // Passes the answer test, but its software version is missing.
      {"too short", WithCheck({0xD3, 0x0B, 0x03, 0x01}), false, 0, 0, 0},
      {"another code", WithCheck({0xD5, 0x0C, 0x03, 0x01, 0x12, 0x34}), false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Station([answer = c.answer](const Bytes&) { return std::vector<Bytes>{kTaken, answer}; });
    // Preset to values that no case expects, so the zeros after a failure prove that the call
    // cleared its outputs.
    uint8_t xbus = 0x77, sub = 0x77;
    uint16_t software = 0x7777;
    EXPECT_EQ(device->HXU_GetVersionInfo(xbus, sub, software), c.ok) << c.what;
    EXPECT_EQ(xbus, c.xbus) << c.what;
    EXPECT_EQ(sub, c.sub) << c.what;
    EXPECT_EQ(software, c.software) << c.what;
  }
  for (const Bytes& message : Messages())
    EXPECT_EQ(message, (Bytes{0xD1, 0x0B, 0xDA}));
}

TEST_F(CableHandheldWireTest, SendDataCutsToFourteenBytes) {
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(0x40 + i);
  // The code takes one of the fifteen bytes that the first byte can announce, which leaves
  // fourteen for data: 0xD0 + 1 + 14 = 0xDF, and 0xD2 for a single data byte. The result is the
  // number of bytes sent, not the number asked for.
  struct Case {
    int size;
    int sent;
    uint8_t header;
  } cases[] = {{20, 14, 0xDF}, {14, 14, 0xDF}, {1, 1, 0xD2}};
  Station([](const Bytes&) { return std::vector<Bytes>{kTaken}; });
  for (const auto& c : cases) {
    EXPECT_EQ(device->HXU_SendData(data.data(), c.size), c.sent) << c.size;
    Bytes expected = {c.header, 0xD2};
    expected.insert(expected.end(), data.begin(), data.begin() + c.sent);
    EXPECT_EQ(Messages().back(), WithCheck(expected)) << c.size;
  }
  // Nothing to send is a failure and puts no message on the bus, so the count stays at the three
  // sent above.
  EXPECT_EQ(device->HXU_SendData(data.data(), 0), -1);
  EXPECT_EQ(Messages().size(), 3u);

  // A station that does not take the message.
  Station([](const Bytes&) { return std::vector<Bytes>{{0x00, 0x03}}; });
  EXPECT_EQ(device->HXU_SendData(data.data(), 5), -1);
}

TEST_F(CableHandheldWireTest, AnswersNeverPassTheCallersBuffer) {
  Bytes long40(40);
  for (size_t i = 0; i < long40.size(); ++i)
    long40[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* what;
    Bytes frame;
    uint16_t bufferSize;
    int result;  // the bytes that landed in the buffer
  } cases[] = {
      {"fits", Frame(hCableHandheld, Bytes(long40.begin(), long40.begin() + 5)), 62, 5},
      {"longer than the buffer", Frame(hCableHandheld, long40), 8, 8},
      {"length byte past the report", Frame(hCableHandheld, long40, 255), 62, 62},
  };
  // HXU_SendBuffer gets no length for the message; 0xD1 says that one byte follows.
  const Bytes message = {0xD1, 0x0B};
  for (const auto& c : cases) {
    station.On(hCableHandheld, {Frame(hCableHandheld, kTaken), c.frame});
    std::array<uint8_t, 80> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(device->HXU_SendBuffer(message.data(), buffer.data(), c.bufferSize), c.result)
        << c.what;
    // In the last case 62 bytes land but only 40 were given as payload, so the comparison ends
    // there. Bytes from bufferSize on must still hold the 0xEE fill.
    const auto copied = std::min<std::ptrdiff_t>(c.result, std::ssize(long40));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + copied, long40.begin())) << c.what;
    EXPECT_TRUE(std::all_of(buffer.begin() + c.bufferSize, buffer.end(), [](uint8_t b) {
      return b == 0xEE;
    })) << c.what;
  }
  // Without an answer buffer only the acceptance is awaited.
  station.On(hCableHandheld, {Frame(hCableHandheld, kTaken)});
  EXPECT_EQ(device->HXU_SendBuffer(message.data(), nullptr, 0), 0);
}

TEST_F(CableHandheldWireTest, AnArrayIsPaddedWithZerosAndCutToOneMessage) {
  Station([](const Bytes&) { return std::vector<Bytes>{kTaken}; });
  // Its header claims fifteen data bytes; the array holds one.
  const Bytes claimsMore = {0xDF, 0x0B};
  EXPECT_EQ(device->HXU_SendArray(claimsMore, nullptr, 0), 0);
  // The array is filled up to the sixteen bytes that 0xDF stands for, header included, and the
  // check byte is computed over the padded message.
  Bytes padded = claimsMore;
  padded.resize(16, 0x00);
  EXPECT_EQ(Messages().back(), WithCheck(padded));

  Bytes tooLong(20, 0x11);
  tooLong[0] = 0xDF;
  EXPECT_EQ(device->HXU_SendArray(tooLong, nullptr, 0), 0);
  EXPECT_EQ(Messages().back(), WithCheck(Bytes(tooLong.begin(), tooLong.begin() + 16)));
}

TEST_F(CableHandheldWireTest, WriteBlockEncodesAndSendsTenDataMessages) {
  EchoingHandheld();
  // Zeros do not go out as zeros: the block is encoded to one 0x00 followed by 127 times 0xFF.
  // Nine messages of 14 bytes and one of 2 carry the 128 bytes, between an opening message and a
  // closing one that names segment 9.
  const Bytes zeros(kBlock, 0x00);
  EXPECT_EQ(device->HXU_WriteBlock(9, zeros.data()), 128);

  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 12u);
  EXPECT_EQ(messages.front(), WithCheck({0xD1, 0xD1}));
  Bytes sent;
  for (size_t i = 1; i <= 10; ++i) {
    const Bytes& m = messages[i];
    ASSERT_GE(m.size(), 3u);
    // Header, code and check byte are the three bytes that are not data: 14 data bytes give 0xDF,
    // the last 2 give 0xD3.
    EXPECT_EQ(m[0], 0xD1 + m.size() - 3) << i;
    EXPECT_EQ(m[1], 0xD2) << i;
    EXPECT_EQ(m.size() - 3, i < 10 ? 14u : 2u) << i;
    EXPECT_EQ(m, WithCheck(Bytes(m.begin(), m.end() - 1))) << i;
    sent.insert(sent.end(), m.begin() + 2, m.end() - 1);
  }
  Bytes expected(kBlock, 0xFF);
  expected[0] = 0x00;
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(messages.back(), WithCheck({0xD3, 0xD3, 9, 0x00}));
}

TEST_F(CableHandheldWireTest, WriteBlockStopsAtTheFirstFailure) {
  // refused counts messages from zero: 0 opens the block, 1 to 10 carry data, 11 closes it.
  // Opening and closing fail with -3, a data message with -2.
  struct Case {
    const char* what;
    size_t refused;  // the message the station does not take
    int result;
  } cases[] = {
      {"opening", 0, -3},
      {"first data message", 1, -2},
      {"last data message", 10, -2},
      {"closing", 11, -3},
  };
  const Bytes block(kBlock, 0x5A);
  for (const auto& c : cases) {
    // Counted on the peer's thread, read on this one.
    auto count = std::make_shared<std::atomic<size_t>>(0);
    Station([count, refused = c.refused](const Bytes& m) {
      if ((*count)++ == refused) return std::vector<Bytes>{{0x00, 0x03}};
      if (m[1] == 0xD2) return std::vector<Bytes>{kTaken};
      return std::vector<Bytes>{kTaken, WithCheck({0xD1, m[1]})};
    });
    EXPECT_EQ(device->HXU_WriteBlock(0, block.data()), c.result) << c.what;
    // Exactly one message more than those accepted: after the refusal nothing else is sent, not
    // even the closing message.
    EXPECT_EQ(count->load(), c.refused + 1) << c.what;
  }
}

TEST_F(CableHandheldWireTest, ResetWithoutWaitNeedsNoAnswer) {
  // No reply is scripted in this test, and the call still succeeds after its single message,
  // without asking for the version.
  EXPECT_TRUE(device->HXU_ResetCPU(false));
  EXPECT_EQ(Messages(), (std::vector<Bytes>{{0xD1, 0x09, 0xD8}}));
}

TEST_F(CableHandheldWireTest, ResetWaitsUntilTheHandheldAnswersItsVersionAgain) {
  auto queries = std::make_shared<std::atomic<int>>(0);
  Station([queries](const Bytes& m) -> std::vector<Bytes> {
    if (m[1] == 0x09) return {kTaken};  // restarting: no answer
    // Each of the first three replies fails the answer test in another way: not taken by the
    // station, wrong group, wrong code. The fourth is a full version answer and ends the wait, so
    // four queries and the reset make five messages.
    switch ((*queries)++) {
      case 0:
        return {{0x00, 0x02}};  // not on the bus yet
      case 1:
        return {kTaken, WithCheck({0xE1, 0x0B})};
      case 2:
        return {kTaken, WithCheck({0xD1, 0x09})};
      default:
        return {kTaken, WithCheck({0xD5, 0x0B, 0x03, 0x01, 0x12, 0x34})};
    }
  });
  EXPECT_TRUE(device->HXU_ResetCPU(true));
  EXPECT_EQ(queries->load(), 4);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages.front(), WithCheck({0xD1, 0x09}));
  EXPECT_EQ(messages.back(), WithCheck({0xD1, 0x0B}));
}

// The simulated handheld behind the simulated station, through the real transport.
class CableHandheldSimTest : public SimDeviceTest {
 protected:
  // Returns a copy taken inside WithState, so a test can compare it at leisure while the
  // simulation goes on.
  sim::CableHandheldState Handheld() {
    sim::CableHandheldState state;
    bus->WithState(0, [&](sim::StationState& s) { state = s.cableHandheld; });
    return state;
  }
};

TEST_F(CableHandheldSimTest, ABlockWrittenInBootModeLandsAtItsSegment) {
  Bytes block(kBlock);
  // 37 is odd, so the 128 values are all different modulo 256 and a shifted or swapped byte would
  // show.
  for (size_t i = 0; i < kBlock; ++i)
    block[i] = static_cast<uint8_t>(i * 37 + 11);
  const Bytes before = Handheld().memory;

  // Outside boot mode the handheld does not open a block.
  EXPECT_EQ(device->HXU_WriteBlock(5, block.data()), -3);

  ASSERT_TRUE(device->HXU_EnterBootMode());
  EXPECT_EQ(device->HXU_WriteBlock(5, block.data()), 128);
  EXPECT_TRUE(device->HXU_ExitBootMode());

  const sim::CableHandheldState state = Handheld();
  EXPECT_FALSE(state.bootMode);
  EXPECT_EQ(state.blocksWritten, 1u);
  EXPECT_EQ(state.blocksRejected, 0u);
  Bytes expected = before;
  // Segment 5 starts at 5 * 128 = 640. Comparing the whole memory shows that the encoding was
  // undone on arrival, that no other segment was touched, and that the refused attempt outside
  // boot mode left no trace.
  std::copy(block.begin(), block.end(), expected.begin() + static_cast<std::ptrdiff_t>(5 * kBlock));
  EXPECT_EQ(state.memory, expected);
}

TEST_F(CableHandheldSimTest, TestModeOnAndOff) {
  EXPECT_TRUE(device->HXU_EnterTestMode());
  EXPECT_TRUE(Handheld().testMode);
  EXPECT_TRUE(device->HXU_ExitTestMode());
  EXPECT_FALSE(Handheld().testMode);
}

TEST_F(CableHandheldSimTest, VersionAndRestart) {
  uint8_t xbus = 0, sub = 0;
  uint16_t software = 0;
  EXPECT_TRUE(device->HXU_GetVersionInfo(xbus, sub, software));
  EXPECT_EQ(xbus, 3);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(software, 0x0123);

  // Test mode is switched on first so that finding it off afterwards shows a real restart.
  ASSERT_TRUE(device->HXU_EnterTestMode());
  EXPECT_TRUE(device->HXU_ResetCPU(true));
  EXPECT_EQ(Handheld().resets, 1u);
  EXPECT_FALSE(Handheld().testMode);

  // Without a handheld on the cable the station takes no message.
  bus->WithState(0, [](sim::StationState& s) { s.cableHandheld.present = false; });
  EXPECT_FALSE(device->HXU_GetVersionInfo(xbus, sub, software));
  // software held 0x0123 from the first query, so zero here means that the failed call cleared it.
  EXPECT_EQ(software, 0);
}

}  // namespace
}  // namespace tvx::device
