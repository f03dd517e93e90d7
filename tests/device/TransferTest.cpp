// The exchange primitives, byte for byte, against a scripted station.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "device/ScriptedStation.h"
#include "device/StationProtocol.h"
#include "platform/Tick.h"

namespace tvx::device {
namespace {

// Each test first scripts the frames the station returns for a header and then runs one exchange.
// Ask reports everything that exchange could have changed in the caller's memory: the result, the
// size, the buffer and the bytes behind it.
class TransferTest : public ScriptedDeviceTest {
 protected:
  // One Transfer with a 16-byte buffer and guard bytes behind it.
  struct Result {
    bool ok;
    uint16_t size;
    // Never more than 16 bytes, even when size announces more.
    Bytes data;
    bool guardIntact;
  };
  Result Ask(uint8_t header, uint32_t timeout = 500) {
    // Only the first 16 bytes are offered to Transfer. The other eight keep 0xEE unless a copy
    // runs past the end.
    std::array<uint8_t, 24> buffer;
    buffer.fill(0xEE);
    // The preset tells a size that was never written from one that was set to 0.
    uint16_t size = 0xBEEF;
    const bool ok = device->Transfer(header, nullptr, 0, buffer.data(), 16, &size, timeout);
    const bool guard =
        std::all_of(buffer.begin() + 16, buffer.end(), [](uint8_t b) { return b == 0xEE; });
    // The size can be 253 for an overlong answer or still 0xBEEF after a failure, so it is cut to
    // 16 before it is used as an iterator offset. After a failure data may hold filler, which is
    // why it is compared only on success.
    return {ok, size, Bytes(buffer.begin(), buffer.begin() + std::min<int>(size, 16)), guard};
  }
};

// The optional third argument of Frame sets the length byte by hand. That byte counts two bytes
// besides the payload, so 2 means an empty answer and 0 or 1 cannot be valid.
TEST_F(TransferTest, TheAwaitedFrameIsTakenAndEverythingBeforeItDropped) {
  struct Case {
    const char* what;
    std::vector<Bytes> replies;
    bool ok;
    uint16_t size;
    Bytes data;
  } cases[] = {
      {"payload", {Frame(0x10, {1, 2, 3})}, true, 3, {1, 2, 3}},
      {"length byte 2", {Frame(0x10, {})}, true, 0, {}},
      {"another header first", {Frame(0x84, {9}), Frame(0x10, {7})}, true, 1, {7}},
      {"length bytes 0 and 1 dropped",
       {Frame(0x10, {5}, 0), Frame(0x10, {5}, 1), Frame(0x10, {6})},
       true,
       1,
       {6}},
      {"nothing with that header", {Frame(0x11, {1})}, false, 0xBEEF, {}},
  };
  for (const auto& c : cases) {
    station.On(0x10, c.replies);
    // The last case gets only a foreign header, so it has to wait out this time before it fails.
    const Result r = Ask(0x10, 300);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // Checked on failure as well: a failed exchange must leave the caller's size at 0xBEEF.
    EXPECT_EQ(r.size, c.size) << c.what;
    if (c.ok) {
      EXPECT_EQ(r.data, c.data) << c.what;
    }
  }
}

TEST_F(TransferTest, AnswersThatDoNotFitNeverPassTheBuffers) {
  // Longer than the caller's buffer, and a length byte that claims more than a report holds.
  Bytes long40(40);
  // Byte i holds the value i, so a copy that starts at the wrong place shows up.
  for (size_t i = 0; i < long40.size(); ++i)
    long40[i] = static_cast<uint8_t>(i);
  struct Case {
    Bytes reply;
    // The length the frame claims, not the length copied: a length byte of 255 less the two
    // counted bytes gives 253.
    uint16_t announced;
  } cases[] = {{Frame(0x12, long40), 40}, {Frame(0x12, long40, 255), 253}};
  for (const auto& c : cases) {
    station.On(0x12, {c.reply});
    const Result r = Ask(0x12);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size, c.announced);  // so a caller's size test fails
    EXPECT_EQ(r.data, Bytes(long40.begin(), long40.begin() + 16));
    EXPECT_TRUE(r.guardIntact);
  }
}

TEST_F(TransferTest, WhatIsSentAndWhenNothingIsAwaited) {
  station.On(0x11, std::vector<Bytes>{});
  const uint8_t serial[] = {1, 2, 3, 4};
  // Write-only: true once queued, although the station never answers.
  EXPECT_TRUE(device->Transfer(0x11, serial, 4, nullptr, 0, nullptr, 0));
  // Header 0 without a read buffer does nothing at all.
  EXPECT_TRUE(device->TransferEx(hNone, 0x10, nullptr, 0, nullptr, 0, nullptr, 500));
  // More than a frame holds is refused.
  const Bytes big(63, 0);
  EXPECT_FALSE(device->Transfer(0x11, big.data(), 63, nullptr, 0, nullptr, 0));
  // A write-only call returns once the request is queued, so the station gets a moment to receive
  // it before the requests are counted.
  platform::Sleep(50);
  const auto requests = station.Requests();
  // Exactly one request also proves that neither the call with hNone nor the 63-byte one reached
  // the station. It must be an ASSERT because the next line indexes the list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::pair<uint8_t, Bytes>{0x11, {1, 2, 3, 4}}));
}

TEST_F(TransferTest, ATimeOutOfZeroFailsWithoutReading) {
  station.On(0x10, {Frame(0x10, {1})});
  uint8_t buffer[8];
  uint16_t size = 0;
  EXPECT_FALSE(device->Transfer(0x10, nullptr, 0, buffer, 8, &size, 0));
  // The answer came and waits, unread, for the next exchange's header filter.
  const auto input = usb.EndPointList().FindByParams(1, usb::dRead);
  // Waits about a second at most and stops as soon as the answer is queued.
  for (int i = 0; i < 1000 && !input->Packages().Available(); ++i)
    platform::Sleep(1);
  EXPECT_TRUE(input->Packages().Available());
  EXPECT_EQ(input->DirectReadCount(), 0);
}

TEST_F(TransferTest, AConnectionClosedDuringTheWaitEndsTheExchangeAtOnce) {
  station.On(0x10, std::vector<Bytes>{});  // never answers
  // Atomic because the exchange thread sets it while this thread polls it. The plain ok needs no
  // such care, since it is read only after join.
  std::atomic<bool> ended{false};
  bool ok = true;
  std::thread exchange([&] {
    ok = Ask(0x10, 60000).ok;
    ended = true;
  });
  // Gives the thread time to get into its wait, so that Close hits a running exchange.
  platform::Sleep(50);
  usb.Close();
  // Long before its minute is up: a closed connection is not read again and again.
  for (int i = 0; i < 5000 && !ended; ++i)
    platform::Sleep(1);
  EXPECT_TRUE(ended.load());
  // The join must come before ok is read and before the locals captured by reference go away.
  exchange.join();
  EXPECT_FALSE(ok);
}

// A tunnelled exchange passes through three frames: the station's ack, the delivery status, then
// the handheld's response. The helpers build each frame so that a test can spoil one phase and
// keep the others valid.
class TunnelTest : public ScriptedDeviceTest {
 protected:
  void Tunnel(std::vector<Bytes> replies) {
    // The replies are captured by value because the handler is called after this function has
    // returned.
    station.On(hTunnelRequest, [replies](const Bytes&) { return replies; });
  }
  // The address goes low byte first: 0x0102 becomes 02 01.
  static Bytes Ack(uint16_t address, uint8_t command, uint8_t status) {
    return Frame(hTunnelAck, {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                              command, status});
  }
  static Bytes Response(uint16_t address, uint8_t command, const Bytes& data) {
    Bytes p{static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), command};
    p.insert(p.end(), data.begin(), data.end());
    return Frame(hTunnelResponse, p);
  }
  static Bytes Status(uint8_t s) { return Frame(hTunnelStatus, {s}); }
};

TEST_F(TunnelTest, EveryPhaseMustMatch) {
  const uint16_t a = 0x0101;
  const uint8_t cmd = 0xF8;
  struct Case {
    const char* what;
    std::vector<Bytes> replies;
    bool ok;
    // Compared only when ok is true, so the failing cases leave it empty.
    Bytes answer;
  } cases[] = {
      {"all phases", {Ack(a, cmd, 1), Status(1), Response(a, cmd, {0x01, 0x1A})}, true, {1, 0x1A}},
      {"empty answer", {Ack(a, cmd, 1), Status(1), Response(a, cmd, {})}, true, {}},
      {"answer cut to the buffer",
       {Ack(a, cmd, 1), Status(1), Response(a, cmd, Bytes(10, 7))},
       true,
       Bytes(4, 7)},
      {"ack refused", {Ack(a, cmd, 0), Status(1), Response(a, cmd, {1})}, false, {}},
      {"ack for another address",
       {Ack(0x0102, cmd, 1), Status(1), Response(a, cmd, {1})},
       false,
       {}},
      {"ack for another command", {Ack(a, 0xF9, 1), Status(1), Response(a, cmd, {1})}, false, {}},
      {"ack of 5 bytes",
       {Frame(hTunnelAck, {1, 1, cmd, 1, 0}), Status(1), Response(a, cmd, {1})},
       false,
       {}},
      {"status 0", {Ack(a, cmd, 1), Status(0), Response(a, cmd, {1})}, false, {}},
      {"response from another address",
       {Ack(a, cmd, 1), Status(1), Response(0x0102, cmd, {1})},
       false,
       {}},
      {"response shorter than its header",
       {Ack(a, cmd, 1), Status(1), Frame(hTunnelResponse, {1, 1})},
       false,
       {}},
  };
  for (const auto& c : cases) {
    Tunnel(c.replies);
    uint8_t buffer[4] = {};
    uint16_t size = 0xBEEF;
    EXPECT_EQ(device->TransferWireless(a, cmd, nullptr, 0, buffer, 4, &size, 200), c.ok) << c.what;
    if (c.ok) {
      // The size must be the copied length here: ten answer bytes cut to the buffer have to give
      // 4. Transfer differs, as it reports the announced length.
      EXPECT_EQ(Bytes(buffer, buffer + size), c.answer) << c.what;
    }
    // An exchange refused at the ack can leave its status and response frames unread. Without the
    // purge the next case could take them for its own.
    usb.Purge(1);
  }
}

TEST_F(TunnelTest, WithoutAWantedAnswerTheStatusEndsTheExchange) {
  Tunnel({Ack(0x0101, 0xF4, 1), Status(1)});
  const uint8_t data[] = {0xAA, 0xBB};
  // No response is scripted, so the call can succeed only if it stops after the status when there
  // is no read buffer.
  EXPECT_TRUE(device->TransferWireless(0x0101, 0xF4, data, 2, nullptr, 0, nullptr, 200));
  const auto requests = station.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].second, (Bytes{0x01, 0x01, 0xF4, 0xAA, 0xBB}));
}

}  // namespace
}  // namespace tvx::device
