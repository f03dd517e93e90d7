#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "WineDevices.h"
#include "platform/Event.h"

namespace tvx::platform::win {
namespace {

using namespace std::chrono_literals;
using testing::WineDevicesTest;

// Far beyond anything a transfer that ends should take; only a hang reaches it.
constexpr auto kEnds = 20s;

class WinHidPipeTest : public WineDevicesTest {
 protected:
  std::unique_ptr<HidPipe> Open(const HidInterfaceInfo& device, PipeAccess access) {
    std::string error;
    std::unique_ptr<HidPipe> pipe = backend->Open(device.path, access, error);
    EXPECT_NE(pipe, nullptr) << error;
    return pipe;
  }

  // Runs a read on another thread, so that a read that hangs fails the test instead.
  std::future<IoResult> ReadAsync(HidPipe& pipe, uint32_t timeoutMs, size_t size = 64) {
    return std::async(std::launch::async, [this, &pipe, timeoutMs, size] {
      std::vector<uint8_t> buffer(size);
      return pipe.ReadReport(buffer, timeoutMs, cancel);
    });
  }

  static IoResult Get(std::future<IoResult>& result) {
    if (result.wait_for(kEnds) != std::future_status::ready) {
      ADD_FAILURE() << "the transfer did not end";
      std::abort();  // the thread still uses the test's objects
    }
    return result.get();
  }

  Event cancel;
};

TEST_F(WinHidPipeTest, CapabilitiesAreThoseOfTheDevice) {
  for (const HidInterfaceInfo& device : {mouse, keyboard}) {
    for (const PipeAccess access : {PipeAccess::kControl, PipeAccess::kRead}) {
      const auto pipe = Open(device, access);
      ASSERT_NE(pipe, nullptr);
      HidCaps caps;
      ASSERT_TRUE(pipe->GetCaps(caps)) << device.path;
      // Identifier byte and at least one byte of data; a full-speed report is at most 64 bytes.
      EXPECT_GE(caps.InputReportByteLength, 2) << device.path;
      EXPECT_LE(caps.InputReportByteLength, 65) << device.path;
      EXPECT_EQ(caps.OutputReportByteLength, 0) << device.path;
    }
  }
}

TEST_F(WinHidPipeTest, StringsAndInputBuffers) {
  const auto control = Open(mouse, PipeAccess::kControl);
  ASSERT_NE(control, nullptr);
  for (const HidString which :
       {HidString::kManufacturer, HidString::kProduct, HidString::kSerialNumber}) {
    std::string text = "stale";
    ASSERT_TRUE(control->GetString(which, text)) << static_cast<int>(which);
    EXPECT_NE(text, "stale");
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
  std::string product;
  ASSERT_TRUE(control->GetString(HidString::kProduct, product));
  EXPECT_EQ(product, "Wine HID mouse");
  EXPECT_TRUE(control->SetNumInputBuffers(512));
  EXPECT_FALSE(control->SetNumInputBuffers(0));
}

TEST_F(WinHidPipeTest, AReadThatTimesOutIsCancelledAndTheNextOneWorks) {
  const auto pipe = Open(mouse, PipeAccess::kRead);
  ASSERT_NE(pipe, nullptr);
  HidCaps caps;
  ASSERT_TRUE(pipe->GetCaps(caps));
  // A buffer of the report's length is read into directly; others through the pipe's own.
  for (const size_t size : {size_t{caps.InputReportByteLength}, size_t{1}, size_t{64}}) {
    for (const uint32_t timeoutMs : {0u, 50u}) {
      auto result = ReadAsync(*pipe, timeoutMs, size);
      EXPECT_EQ(Get(result).status, IoStatus::kTimedOut) << size << " " << timeoutMs;
    }
  }
  EXPECT_FALSE(cancel.TryConsume());
}

TEST_F(WinHidPipeTest, TheCancelEventEndsAReadAndIsConsumed) {
  const auto pipe = Open(mouse, PipeAccess::kRead);
  ASSERT_NE(pipe, nullptr);
  // Signalled before the read, and while it waits.
  cancel.Set();
  auto early = ReadAsync(*pipe, kInfinite);
  EXPECT_EQ(Get(early).status, IoStatus::kCancelled);
  EXPECT_FALSE(cancel.TryConsume());

  auto waiting = ReadAsync(*pipe, kInfinite);
  std::this_thread::sleep_for(50ms);  // lets the read begin; it ends the same either way
  cancel.Set();
  EXPECT_EQ(Get(waiting).status, IoStatus::kCancelled);
  EXPECT_FALSE(cancel.TryConsume());

  auto again = ReadAsync(*pipe, 0);
  EXPECT_EQ(Get(again).status, IoStatus::kTimedOut);
}

TEST_F(WinHidPipeTest, DestroyingThePipeEndsAReadOnAnotherThread) {
  std::unique_ptr<HidPipe> pipe = Open(mouse, PipeAccess::kRead);
  ASSERT_NE(pipe, nullptr);
  std::atomic<bool> reading{false};
  auto result = std::async(std::launch::async, [&, raw = pipe.get()] {
    std::vector<uint8_t> buffer(64);
    reading.store(true);
    return raw->ReadReport(buffer, kInfinite, cancel);
  });
  while (!reading.load())
    std::this_thread::yield();
  // The read must be inside ReadReport before the pipe goes; it then waits for the device.
  std::this_thread::sleep_for(200ms);
  auto destroyed = std::async(std::launch::async, [&] { pipe.reset(); });
  EXPECT_EQ(Get(result).status, IoStatus::kFailed);
  ASSERT_EQ(destroyed.wait_for(kEnds), std::future_status::ready);
}

TEST_F(WinHidPipeTest, AFailedReadFailsOnceThenWaitsAndAFailedWriteEnds) {
  // The control pipe has no right to read, the read pipe none to write, and the mouse takes
  // no output report at all.
  const auto control = Open(mouse, PipeAccess::kControl);
  const auto reader = Open(mouse, PipeAccess::kRead);
  const auto writer = Open(mouse, PipeAccess::kWrite);
  ASSERT_TRUE(control && reader && writer);

  auto first = ReadAsync(*control, kInfinite);
  EXPECT_EQ(Get(first).status, IoStatus::kFailed);
  auto second = ReadAsync(*control, 50);
  EXPECT_EQ(Get(second).status, IoStatus::kTimedOut);

  const std::vector<uint8_t> report = {0, 1, 2, 3};
  for (HidPipe* pipe : {reader.get(), writer.get()}) {
    auto write = std::async(std::launch::async,
                            [&] { return pipe->WriteReport(report, 1000, cancel).status; });
    ASSERT_EQ(write.wait_for(kEnds), std::future_status::ready);
    EXPECT_NE(write.get(), IoStatus::kOk);
  }
}

}  // namespace
}  // namespace tvx::platform::win
