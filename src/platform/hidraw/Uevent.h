#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tvx::platform::hidraw {

// One kernel uevent as the netlink socket delivers it.
struct Uevent {
  std::string action;     // "add", "remove", ...
  std::string devpath;    // below /sys, starting with '/'
  std::string subsystem;  // empty when the message has none
  std::string devname;    // "hidraw3" or "/dev/hidraw3"; empty when the device has no node
  bool operator==(const Uevent&) const = default;
};

// "ACTION@DEVPATH\0KEY=VALUE\0...": nullopt when the message has no such header.
std::optional<Uevent> ParseUevent(std::span<const char> message);

// A message from the uevent socket: only the kernel (sender port 0) is believed, and udev's
// own re-broadcasts ("libudev" header) are left out.
std::optional<Uevent> ParseKernelUevent(std::span<const char> message, uint32_t senderPid);

}  // namespace tvx::platform::hidraw
