/*
 * Converts a station's version, mode and serial number for display; the serial-number conversion
 * relies on the text check, and both share one digit decoder.
 */
#include "device/StationIdentity.h"

#include <cstdio>

namespace tvx::device {

std::string VersionText(uint32_t version) {
  char text[16];
  // Bits above the low twelve are dropped: 0x1234 gives "2.34".
  std::snprintf(text, sizeof text, "%X.%02X", (version >> 8) & 0x0F, version & 0xFF);
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool IsSerialNumberText(const std::string& text) {
  // Eight digits fill 32 bits, so the sum in SerialNumberOf cannot overflow.
  if (text.empty() || text.size() > 8) return false;
  for (const char c : text) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

const char* ModeText(TDeviceMode mode) {
  switch (mode) {
    case dmProgram:
      return "Anwendung";
    case dmBootLoader:
      return "Bootloader";
    default:
      return "unbekannt";
  }
}

int SerialNumberOf(const std::string& text) {
  // Keeps HexDigit's -1 out of the sum; the text "0" also returns 0.
  if (!IsSerialNumberText(text)) return 0;
  uint32_t value = 0;
  for (const char c : text)
    value = value * 16 + static_cast<uint32_t>(HexDigit(c));
  // Eight digits with the top bit set read as a negative number.
  return static_cast<int>(static_cast<int32_t>(value));
}

}  // namespace tvx::device
