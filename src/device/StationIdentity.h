#pragma once

#include <cstdint>
#include <string>

#include "device/Identity.h"

// What tells a Travonix apart and how its numbers are written, for every layer above the
// transport: the USB identifiers it is found by, its version and its serial number as the
// owners read them.
namespace tvx::device {

inline constexpr uint16_t kVendorId = 0x16D0;
inline constexpr uint16_t kProductId = 0x0B47;

// "1.0A" for 0x010A: one digit of the major byte, two of the minor, upper case.
std::string VersionText(uint32_t version);

// Whether the station's USB serial-number text is one the messages can show as a number: one
// to eight hexadecimal digits, either case.
bool IsSerialNumberText(const std::string& text);

// What a station runs, as its owner reads it: "Anwendung", "Bootloader", "unbekannt".
const char* ModeText(TDeviceMode mode);

// The station's USB serial-number text as the number the messages show: one to eight
// hexadecimal digits, either case, read as a signed 32-bit value; 0 for any other text.
int SerialNumberOf(const std::string& text);

}  // namespace tvx::device
