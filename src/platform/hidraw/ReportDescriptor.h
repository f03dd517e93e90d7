#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/HidBackend.h"

namespace tvx::platform::hidraw {

struct ReportDescriptorInfo {
  HidCaps caps;
  // The device numbers its reports: every report starts with its identifier on the wire.
  bool numberedReports = false;
};

// Report lengths as the Windows HID parser computes them: per kind, the longest report (all
// its main items, padding included, rounded up to whole bytes) plus one for the identifier
// byte; 0 for a kind the device has none of. nullopt for a descriptor that cannot be parsed.
std::optional<ReportDescriptorInfo> ParseReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace tvx::platform::hidraw
