#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Tick.h"
#include "sim/LittleEndian.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/EndPoint.h"
#include "usb/EndPointList.h"
#include "usb/HidUsb.h"

namespace tvx::sim {

struct HostFrame {
  uint8_t header = 0;
  Bytes payload;
  bool operator==(const HostFrame&) const = default;
};

// The host's side of the station protocol, as plain as a test needs it: frames written and
// read through the real transport.
class SimHost {
 public:
  bool Open(const std::string& path) {
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x0B47);
    usb.SetSyncDataReceived(false);
    return usb.Open(path);
  }

  bool Send(uint8_t header, const Bytes& payload = {}) {
    Bytes frame{static_cast<uint8_t>(payload.size() + 2), header};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return usb.Write(1, frame.data(), static_cast<uint16_t>(frame.size()), false);
  }

  // The next frame the station sends, within timeoutMs. With the input endpoint held, an
  // answer that came before the station left the bus is still taken, as the station model does.
  std::optional<HostFrame> Receive(uint32_t timeoutMs = 2000,
                                   const std::shared_ptr<usb::TEndPoint>& input = nullptr) {
    const uint32_t start = platform::GetTickCount();
    while (platform::TickDiff(platform::GetTickCount(), start) < timeoutMs) {
      uint8_t report[64];
      uint16_t size = 0;
      if (!usb.Read(1, report, 64, size, timeoutMs)) {
        if (usb.Connected()) continue;
        if (!input || !input->TakeQueued(report, 64, size)) return std::nullopt;
      }
      if (size < 2 || report[0] < 2 || report[0] > size) return HostFrame{0xFF, {}};
      return HostFrame{report[1], Bytes(report + 2, report + report[0])};
    }
    return std::nullopt;
  }

  // Sends a request and waits for the frame with the awaited header, dropping others.
  std::optional<HostFrame> Ask(uint8_t header, const Bytes& payload = {}, int awaited = -1,
                               uint32_t timeoutMs = 2000) {
    const auto input = usb.EndPointList().FindByParams(1, usb::dRead);
    if (!Send(header, payload)) return std::nullopt;
    const uint8_t want = awaited < 0 ? header : static_cast<uint8_t>(awaited);
    const uint32_t start = platform::GetTickCount();
    while (platform::TickDiff(platform::GetTickCount(), start) < timeoutMs) {
      const auto frame = Receive(timeoutMs, input);
      if (!frame && !usb.Connected()) break;
      if (frame && frame->header == want) return frame;
    }
    return std::nullopt;
  }

  usb::THidUsb usb;
};

// A bus of simulated stations, installed as the HID back-end while the returned guard lives.
struct InstalledBus {
  SimBus* bus = nullptr;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
};

inline InstalledBus InstallBus(const SimOptions& options) {
  std::string error;
  auto created = SimBus::Create(options, error);
  EXPECT_TRUE(created) << error;
  if (!created) return {};
  InstalledBus installed{created.get(), nullptr};
  installed.scoped = std::make_unique<testing::ScopedHidBackend>(std::move(created));
  return installed;
}

// A bus of simulated stations installed as the HID back-end for one test.
class SimFixture : public ::testing::Test {
 protected:
  void StartBus(SimOptions options = {}) {
    InstalledBus installed = InstallBus(options);
    ASSERT_TRUE(installed.bus);
    bus = installed.bus;
    scoped = std::move(installed.scoped);
  }
  void SetUp() override { StartBus(); }

  // Counts the arrival notices delivered so far, for every path.
  void WatchArrivals() {
    registration_ =
        platform::DeviceNotifier::Instance().Register([this](const platform::DeviceNotice& notice) {
          if (notice.kind == platform::DeviceNotice::Kind::kArrival) ++arrivals_;
        });
  }
  void TearDown() override {
    if (registration_ != 0) platform::DeviceNotifier::Instance().Unregister(registration_);
  }
  // Waits until more than `seen` arrivals have been delivered.
  void WaitForArrival(int seen) {
    for (int i = 0; i < 5000 && arrivals_.load() <= seen; ++i)
      platform::Sleep(1);
    ASSERT_GT(arrivals_.load(), seen);
  }
  int Arrivals() const { return arrivals_.load(); }

  // Waits for the station's presence on the bus to become `present`.
  void WaitForPresence(int station, bool present) {
    for (int i = 0; i < 5000 && bus->Present(station) != present; ++i)
      platform::Sleep(1);
    ASSERT_EQ(bus->Present(station), present);
    platform::DeviceNotifier::Instance().WaitIdle();
  }

  SimBus* bus = nullptr;
  std::unique_ptr<testing::ScopedHidBackend> scoped;

 private:
  platform::DeviceNotifier::Registration registration_ = 0;
  std::atomic<int> arrivals_{0};
};

inline uint32_t Le32(const Bytes& b, size_t at) { return GetLe(b, at, 4); }

inline Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace tvx::sim
