#include "device/Identity.h"

#include "device/LittleEndian.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

// Mode, firmware-valid flag and the two versions in front of the texts.
constexpr size_t kIdentifyHead = 10;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A UTF-16LE text from pos up to its zero code unit or the end of the bytes; pos is left behind
// the zero unit.
std::string ReadUtf16(const uint8_t* bytes, size_t size, size_t& pos) {
  std::string text;
  while (pos + 2 <= size) {
    uint32_t unit = GetLe16(bytes + pos);
    pos += 2;
    if (unit == 0) break;
    if (unit >= 0xD800 && unit < 0xDC00 && pos + 2 <= size) {
      const uint32_t low = GetLe16(bytes + pos);
      if (low >= 0xDC00 && low < 0xE000) {
        pos += 2;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
    AppendUtf8(text, unit);
  }
  return text;
}

}  // namespace

std::optional<TIdentity> ReadIdentity(std::span<const uint8_t> payload) {
  // Without its fixed head the answer says nothing.
  if (payload.size() < kIdentifyHead || payload.size() > static_cast<size_t>(kMaxPayload)) {
    return std::nullopt;
  }
  TIdentity identity;
  identity.Mode = static_cast<TDeviceMode>(payload[0]);
  identity.FirmwareValid = payload[1] != 0;
  identity.BootloaderVersion = GetLe32(payload.data() + 2);
  identity.FirmwareVersion = GetLe32(payload.data() + 6);
  size_t pos = kIdentifyHead;
  identity.Manufacturer = ReadUtf16(payload.data(), payload.size(), pos);
  identity.Description = ReadUtf16(payload.data(), payload.size(), pos);
  return identity;
}

}  // namespace tvx::device
