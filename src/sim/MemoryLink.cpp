/*
 * Implements the station's end of the cable on an in-memory device, without the system's report
 * I/O. Host pipes are opened on the same device that the station receives from and sends to, so
 * requests and answers meet in its queues. Wait only pauses the station's thread; the caller then
 * uses Receive to find out whether a request is there.
 */
#include <algorithm>
#include <thread>

#include "platform/MemoryHid.h"
#include "sim/Link.h"

namespace tvx::sim {

namespace {

class MemoryLink final : public Link {
 public:
  std::unique_ptr<platform::HidPipe> OpenHostEnd(platform::HidCaps caps,
                                                 StringReader strings) override {
    return device_.OpenHostPipe(caps, std::move(strings));
  }

  void Wait(platform::Event& wake, bool takeRequest,
            std::optional<Clock::time_point> until) override {
    uint32_t timeout = platform::kInfinite;
    if (until) {
      // Rounded down: the last part of the wait is the caller's to spend on the clock.
      const auto left = std::chrono::floor<std::chrono::milliseconds>(*until - Clock::now());
      // With less than a whole millisecond left, neither event is looked at: 2.7 ms left waits up
      // to 2 ms, 0.7 ms only yields, so a caller that loops polls the clock.
      if (left.count() <= 0) {
        std::this_thread::yield();
        return;
      }
      timeout = static_cast<uint32_t>(left.count());
    }
    if (takeRequest) {
      // The request's signal is consumed here; Receive looks at the queue itself.
      platform::WaitForEither(wake, device_.RequestArrived(), timeout);
    } else {
      // A request arriving now does not end the wait; it is left for a later Receive.
      platform::WaitFor(wake, timeout);
    }
  }

  bool Receive(Bytes& report, Clock::time_point& sent) override {
    auto request = device_.Receive();
    if (!request) return false;
    report = std::move(request->report);
    // The caller's time can only move earlier, never later.
    sent = std::min(sent, request->sent);
    return true;
  }

  SendResult Send(std::span<const uint8_t> report) override {
    switch (device_.Send(report)) {
      case platform::MemoryHidDevice::SendResult::kSent:
        return SendResult::kSent;
      case platform::MemoryHidDevice::SendResult::kFull:
        return SendResult::kFull;
      case platform::MemoryHidDevice::SendResult::kGone:
        break;
    }
    return SendResult::kGone;
  }

  bool HostTookAll() override { return device_.HostTookAll(); }

 private:
  platform::MemoryHidDevice device_;
};

}  // namespace

std::unique_ptr<Link> CreateMemoryLink() {
  return std::make_unique<MemoryLink>();
}

}  // namespace tvx::sim
