#include "device/StationIdentity.h"

#include <cstdio>

namespace tvx::device {

std::string VersionText(uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%X.%02X", (version >> 8) & 0x0F, version & 0xFF);
  return text;
}

int SerialNumberOf(const std::string& text) {
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  // Eight digits with the top bit set read as a negative number.
  return static_cast<int>(static_cast<int32_t>(value));
}

}  // namespace tvx::device
