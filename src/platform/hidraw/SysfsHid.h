#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HidBackend.h"

namespace tvx::platform::hidraw {

// One hidraw node as sysfs shows it.
struct HidrawEntry {
  std::string path;  // the interface's device path, stable across re-enumeration on one port
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string node;                    // "hidraw3": the name under the device root
  std::string hidNode;                 // "0003:16D0:0B47.0005": new at every enumeration
  std::filesystem::path hidDir;        // the HID node's directory, with report_descriptor
  std::filesystem::path usbDeviceDir;  // the USB device's directory; empty when not on USB
  bool operator==(const HidrawEntry&) const = default;
};

struct HidId {
  uint16_t bus = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The value of HID_ID in a HID node's uevent, "0003:000016D0:00000B47".
std::optional<HidId> ParseHidId(std::string_view value);

// Every readable hidraw node under sysfsRoot/class/hidraw, sorted by path; every path is
// unique. Entries that cannot be read are left out; only running out of memory throws.
std::vector<HidrawEntry> ScanHidraw(const std::filesystem::path& sysfsRoot);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// text cut to at most maxUnits UTF-16 code units, never inside a character. Bytes that are
// no UTF-8 become U+FFFD.
std::string TruncateUtf16(std::string_view text, size_t maxUnits);

// Longest device string the user gets, in UTF-16 code units.
inline constexpr size_t kMaxStringUnits = 80;

// One of the strings of the USB device whose sysfs directory this is, read anew; false when
// the attribute is missing or unreadable.
bool ReadUsbString(const std::filesystem::path& usbDeviceDir, HidString which, std::string& text);

// The contents of a regular file, at most maxBytes; nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& file, size_t maxBytes);

}  // namespace tvx::platform::hidraw
