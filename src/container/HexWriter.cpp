#include "container/HexWriter.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tvx::container {

namespace {

constexpr size_t kRecordBytes = 16;

// One record: count, offset, type, data, checksum.
void AppendRecord(std::string& text, uint8_t type, uint16_t offset, std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const uint8_t head[] = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                          static_cast<uint8_t>(offset), type};
  uint8_t sum = 0;
  const auto put = [&](uint8_t byte) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
    sum = static_cast<uint8_t>(sum + byte);
  };
  text += ':';
  std::for_each(std::begin(head), std::end(head), put);
  std::for_each(data.begin(), data.end(), put);
  put(static_cast<uint8_t>(-sum));
  text += '\n';
}

}  // namespace

std::string WriteHexText(std::span<const HexData> blocks) {
  std::string text;
  std::optional<uint32_t> upper;  // of the last extended linear address record
  for (const HexData& block : blocks) {
    for (size_t at = 0; at < block.bytes.size();) {
      const uint32_t address = block.address + static_cast<uint32_t>(at);
      if (upper != address >> 16) {
        upper = address >> 16;
        const uint8_t base[] = {static_cast<uint8_t>(*upper >> 8), static_cast<uint8_t>(*upper)};
        AppendRecord(text, 4, 0, base);
      }
      // A record never reaches past its 64 KiB segment.
      const size_t room = 0x10000 - (address & 0xFFFF);
      const size_t n = std::min({kRecordBytes, block.bytes.size() - at, room});
      AppendRecord(text, 0, static_cast<uint16_t>(address & 0xFFFF), block.bytes.subspan(at, n));
      at += n;
    }
  }
  AppendRecord(text, 1, 0, {});
  return text;
}

}  // namespace tvx::container
