/*
 * Forwards to the device in memory; receiving adds a wait on the arrival event, bounded by a
 * deadline.
 */
#include "platform/Deadline.h"
#include "support/ScriptedBackend.h"

namespace tvx::testing {

ScriptedDevice::ScriptedDevice(ScriptedDeviceConfig config)
    : config_(std::move(config)), device_(config_.numberedReports) {}

ScriptedDevice::~ScriptedDevice() = default;

std::optional<Report> ScriptedDevice::Receive(int timeoutMs) {
  const platform::Deadline deadline(static_cast<uint32_t>(timeoutMs));
  // The queue is tried before the plugged check and again after each wake-up, so a wake-up alone
  // never counts as a report. The one deadline spans the passes, so repeated wake-ups do not
  // extend timeoutMs.
  for (;;) {
    if (auto request = device_.Receive()) return std::move(request->report);
    if (!device_.Plugged() || !platform::WaitFor(device_.RequestArrived(), deadline.RemainingMs()))
      return std::nullopt;
  }
}

bool ScriptedDevice::Send(std::span<const uint8_t> report) {
  return device_.Send(report) == platform::MemoryHidDevice::SendResult::kSent;
}

std::unique_ptr<platform::HidPipe> ScriptedDevice::OpenHostPipe(StringReader strings) {
  return device_.OpenHostPipe(config_.caps, std::move(strings));
}

void ScriptedDevice::Unplug() {
  device_.Unplug();
}

bool ScriptedDevice::Plugged() const {
  return device_.Plugged();
}

}  // namespace tvx::testing
