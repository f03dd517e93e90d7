#pragma once

// The files a handheld is flashed from, read and checked before the station is opened, and the
// hex bytes an EEPROM write is given. Internal to the handheld command.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/HexReader.h"

namespace tvx::cli {

// Flash as the handheld's bootloader erases and checks it.
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kPageSize = 256;
// Its bootloader counts pages in 16 bits: no handheld flash reaches beyond 16 MiB.
constexpr uint64_t kMaxHandheldFlash = uint64_t{1} << 24;

// Ignoring the case of text; suffix is written in lower case.
bool EndsWith(const std::string& text, const std::string& suffix);

// The whole file, at most maxSize bytes; nullopt with a message for the user otherwise.
std::optional<std::vector<uint8_t>> ReadBinary(const std::string& path, uint64_t maxSize,
                                               const std::string& tooLarge, std::string& error);

// What a file puts into a handheld's flash, sector by sector. A sector's bytes that the file
// leaves out stay 0xFF, as its erase leaves them.
struct FlashSector {
  std::array<uint8_t, kSectorSize> bytes;
  std::vector<bool> covered = std::vector<bool>(kSectorSize, false);
  FlashSector() { bytes.fill(0xFF); }
};

struct FlashImage {
  std::map<uint32_t, FlashSector> sectors;  // by their first address
  std::vector<container::AddressRange> ranges;
  uint64_t dataBytes = 0;
  uint64_t end = 0;

  // address + data.size() stays within kMaxHandheldFlash: the caller made sure.
  void Put(uint64_t address, std::span<const uint8_t> data);
};

// The file of a flash command: Intel HEX by its name, anything else raw bytes at baseAddress.
std::optional<FlashImage> LoadFlashFile(const std::string& path, bool hasAddress,
                                        uint64_t baseAddress, std::string& error);

// "0a0b0c": at least one byte, two hex digits each.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text, std::string& error);

}  // namespace tvx::cli
