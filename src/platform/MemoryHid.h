#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/HidBackend.h"

namespace tvx::platform {

// A HID device whose far end is played inside this process, for systems without a socket that
// keeps report boundaries (Windows) and for tests. The host's pipes behave as the system's do:
// reads deliver the identifier byte first (a 0 in front for a device without numbered
// reports); writes hand the device the report exactly as written, identifier byte first.
class MemoryHidDevice {
 public:
  using Clock = std::chrono::steady_clock;
  using StringReader = std::function<bool(HidString which, std::string& text)>;

  struct Request {
    std::vector<uint8_t> report;
    Clock::time_point sent;  // when the host wrote it
  };
  enum class SendResult { kSent, kFull, kGone };

  // Like hidraw, the host's side keeps this many reports it has not read yet.
  static constexpr size_t kHostQueue = 64;
  static constexpr size_t kDeviceQueue = 64;

  explicit MemoryHidDevice(bool numberedReports = false);
  // Unplugs: the host's pipes stay usable objects whose transfers fail.
  ~MemoryHidDevice();
  MemoryHidDevice(const MemoryHidDevice&) = delete;
  MemoryHidDevice& operator=(const MemoryHidDevice&) = delete;

  // One more open handle of the host's; all of them share the device's queues.
  std::unique_ptr<HidPipe> OpenHostPipe(std::optional<HidCaps> caps, StringReader strings);

  // The device's end. A request that is waiting, without waiting for one.
  std::optional<Request> Receive();
  // Signalled when a request has come; one signal may stand for several.
  Event& RequestArrived();
  // One report to the host, without identifier byte for a device without numbered reports.
  SendResult Send(std::span<const uint8_t> report);
  // True once the host has read every report sent to it.
  bool HostTookAll() const;
  // The cable is pulled: the host reads what is queued, then its transfers fail.
  void Unplug();
  bool Plugged() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tvx::platform
