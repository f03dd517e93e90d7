#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tvx::device {

// What a station runs: the ordinals are the wire values of its identification answer.
enum TDeviceMode : uint8_t { dmUnknown = 0, dmBootLoader = 1, dmProgram = 2 };

// A station's identification answer: what it runs, whether its firmware is valid, both versions
// and its two texts.
struct TIdentity {
  TDeviceMode Mode = dmUnknown;
  bool FirmwareValid = false;
  uint32_t BootloaderVersion = 0;
  uint32_t FirmwareVersion = 0;
  std::string Manufacturer;
  std::string Description;
};

// The answer's payload read; nullopt when it is shorter than its fixed head or longer than a
// frame holds.
std::optional<TIdentity> ReadIdentity(std::span<const uint8_t> payload);

}  // namespace tvx::device
