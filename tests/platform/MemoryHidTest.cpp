/*
 * Plays both ends of an in-memory HID device: the tests act as the device through Send, Receive
 * and Unplug, and as the host through a pipe opened on it. Reports wait in a bounded queue for
 * each direction, so a single thread can drive both ends until a call has to wait. Second threads
 * appear where a blocked read or write must be released from the other end.
 */
#include "platform/MemoryHid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tvx::platform {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

struct Host {
  explicit Host(MemoryHidDevice& device) : pipe(device.OpenHostPipe(HidCaps{65, 65, 0}, {})) {}

  IoResult Read(Bytes& into, uint32_t timeoutMs = 1000) {
    // Filled with 0xAA, so a byte the read leaves unwritten differs from the 0 expected in front
    // of an unnumbered report.
    into.assign(65, 0xAA);
    const IoResult result = pipe->ReadReport(into, timeoutMs, cancel);
    // Cut to the bytes delivered, which makes comparisons show the length as well.
    into.resize(result.bytes);
    return result;
  }

  std::unique_ptr<HidPipe> pipe;
  Event cancel;
};

TEST(MemoryHid, ReportsCrossInBothDirectionsAsTheSystemHandsThem) {
  for (const bool numbered : {false, true}) {
    SCOPED_TRACE(numbered ? "numbered reports" : "no report identifiers");
    MemoryHidDevice device(numbered);
    Host host(device);
    const Bytes request = {0, 0x02, 0x01};
    ASSERT_EQ(host.pipe->WriteReport(request, 1000, host.cancel).status, IoStatus::kOk);
    const auto got = device.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->report, request);  // exactly as written, identifier byte first

    ASSERT_EQ(device.Send(Bytes{0x05, 0x06}), MemoryHidDevice::SendResult::kSent);
    // Sent is not taken: this turns true once the host has read the report.
    EXPECT_FALSE(device.HostTookAll());
    Bytes answer;
    ASSERT_EQ(host.Read(answer).status, IoStatus::kOk);
    EXPECT_EQ(answer, numbered ? Bytes({0x05, 0x06}) : Bytes({0x00, 0x05, 0x06}));
    EXPECT_TRUE(device.HostTookAll());
  }
}

TEST(MemoryHid, AReadEndsWithItsReportItsCancelOrItsTimeLimit) {
  MemoryHidDevice device;
  Host host(device);
  Bytes got;
  EXPECT_EQ(host.Read(got, 20).status, IoStatus::kTimedOut);
  host.cancel.Set();
  EXPECT_EQ(host.Read(got, kInfinite).status, IoStatus::kCancelled);
  // A report that is there wins over a cancel signalled at the same time.
  device.Send(Bytes{0x07});
  host.cancel.Set();
  EXPECT_EQ(host.Read(got, 0).status, IoStatus::kOk);
  // The successful read left the cancel pending. Consuming it here keeps it from ending the next
  // read.
  EXPECT_TRUE(host.cancel.TryConsume());
  // A reader waiting on another thread is woken by the report.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device.Send(Bytes{0x08});
  });
  EXPECT_EQ(host.Read(got, 5000).status, IoStatus::kOk);
  late.join();
  EXPECT_THAT(got, ElementsAre(0x00, 0x08));
}

TEST(MemoryHid, AfterTheCableIsPulledQueuedReportsAreReadThenEveryReaderFailsOnce) {
  MemoryHidDevice device;
  Host first(device);
  Host second(device);
  device.Send(Bytes{0x01});
  device.Unplug();
  EXPECT_FALSE(device.Plugged());
  Bytes got;
  EXPECT_EQ(first.Read(got).status, IoStatus::kOk);
  EXPECT_EQ(first.Read(got).status, IoStatus::kFailed);
  // The first host took the one queued report, so this one meets the failure at once. It is
  // reported to each pipe separately.
  EXPECT_EQ(second.Read(got).status, IoStatus::kFailed);
  // Later reads wait for their time limit instead of failing at once, so no loop spins.
  EXPECT_EQ(first.Read(got, 10).status, IoStatus::kTimedOut);
  EXPECT_EQ(first.pipe->WriteReport(Bytes{0, 1}, 100, first.cancel).status, IoStatus::kFailed);
  EXPECT_EQ(device.Send(Bytes{0x02}), MemoryHidDevice::SendResult::kGone);
}

TEST(MemoryHid, FullQueuesHoldBackInsteadOfDropping) {
  MemoryHidDevice device;
  Host host(device);
  for (size_t i = 0; i < MemoryHidDevice::kHostQueue; ++i)
    ASSERT_EQ(device.Send(Bytes{static_cast<uint8_t>(i)}), MemoryHidDevice::SendResult::kSent);
  EXPECT_EQ(device.Send(Bytes{0xFF}), MemoryHidDevice::SendResult::kFull);

  for (size_t i = 0; i < MemoryHidDevice::kDeviceQueue; ++i)
    ASSERT_EQ(host.pipe->WriteReport(Bytes{0, 1}, 0, host.cancel).status, IoStatus::kOk);
  // The device queue is full and nobody reads, so the write gives up after its 10 ms.
  EXPECT_EQ(host.pipe->WriteReport(Bytes{0, 2}, 10, host.cancel).status, IoStatus::kTimedOut);
  // Room made by the device lets a waiting writer through.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Takes one report, which frees the one place the waiting write needs.
    device.Receive();
  });
  EXPECT_EQ(host.pipe->WriteReport(Bytes{0, 3}, 5000, host.cancel).status, IoStatus::kOk);
  reader.join();
}

}  // namespace
}  // namespace tvx::platform
