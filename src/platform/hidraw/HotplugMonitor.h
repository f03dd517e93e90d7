#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/hidraw/SysfsHid.h"
#include "platform/hidraw/Uevent.h"
#include "platform/hidraw/UniqueFd.h"

namespace tvx::platform::hidraw {

// What changed from one scan to the next: an interface whose path stays but whose node
// changed has re-enumerated and is reported removed and back. Removals come first.
std::vector<DeviceNotice> DiffScans(std::span<const HidrawEntry> before,
                                    std::span<const HidrawEntry> after);

// The hidraw node a remove uevent is about; hidNode is empty when DEVPATH does not show it.
struct RemovedNode {
  std::string node;     // "hidraw3"
  std::string hidNode;  // "0003:16D0:0B47.0005"
  bool operator==(const RemovedNode&) const = default;
};
std::optional<RemovedNode> RemovedHidraw(const Uevent& event);

// Finds hidraw arrivals and removals by rescanning sysfs, which works where no uevents arrive
// (containers), and passes on removals the kernel announces at once.
class HidrawWatcher final : public HotplugWatcher {
 public:
  static constexpr uint32_t kRescanMs = 100;

  // Takes the first scan: what is there now is never reported. Without listenKernel, or when
  // the uevent socket cannot be opened, it relies on rescans alone.
  explicit HidrawWatcher(std::filesystem::path sysfsRoot, bool listenKernel = true);

  // The uevent socket; -1 without one.
  int Fd() const { return socket_.Get(); }
  bool Wait(Event& wake, uint32_t timeoutMs) override;
  uint32_t IntervalMs() const override { return kRescanMs; }
  void Check(std::vector<DeviceNotice>& notices) override;

  // One uevent from the kernel: a hidraw node it removed is reported now, while sysfs may
  // still show it for a moment.
  void OnUevent(const Uevent& event, std::vector<DeviceNotice>& notices);

 private:
  void Drain(std::vector<DeviceNotice>& notices);
  void Rescan(std::vector<DeviceNotice>& notices);

  std::filesystem::path sysfsRoot_;
  UniqueFd socket_;
  std::vector<char> buffer_;
  std::vector<HidrawEntry> known_;
  // Reported removed; left out of scans until sysfs no longer shows them.
  std::vector<RemovedNode> removed_;
};

}  // namespace tvx::platform::hidraw
