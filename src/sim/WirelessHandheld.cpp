/*
 * Carries out tunnel commands on one handheld's stored state. Handle picks the command; short ones
 * are done in place, the rest by helpers that check the data, touch the state and build the answer
 * bytes. The checks come before the first change, so a refused command leaves the state as it was.
 * Flash commands build on each other: a sector is erased to 0xFF, filled by puts that can only
 * clear bits, then checked page by page.
 */
#include "sim/WirelessHandheld.h"

#include <algorithm>

#include "sim/LittleEndian.h"
#include "sim/Protocol.h"

namespace tvx::sim {

namespace {

constexpr size_t kSectorSize = 4096;
constexpr size_t kPageSize = 256;
constexpr size_t kPagesPerSector = kSectorSize / kPageSize;
// PutData carries address, count and mode in front of its bytes; GetData answers address and
// count in front of them. Both must fit one tunnel frame.
constexpr size_t kPutHeader = 6;
// 6 + 53 and 5 + 54 both come to 59 bytes, so a header that grows takes its bytes from the limit
// beside it.
constexpr size_t kMaxPut = 53;
constexpr size_t kGetHeader = 5;
constexpr size_t kMaxGet = 54;
constexpr uint8_t kPutSilent = 0;
constexpr uint8_t kPutVerify = 2;
constexpr size_t kEepromBlock = 48;
// This size and the two test sizes below only reserve room; an answer is as long as what gets
// appended. Here that is 4 + 4 + 1 bytes.
constexpr size_t kFlashInfoSize = 9;
constexpr size_t kTestVersionSize = 22;
constexpr size_t kTestStateSize = 10;

using Data = std::span<const uint8_t>;
using Answer = std::optional<Bytes>;

Bytes Echo(Data data) {
  return Bytes(data.begin(), data.end());
}

// length bytes of flash from address; empty when any of them lies outside the flash.
std::span<uint8_t> FlashRange(Bytes& flash, size_t address, size_t length) {
  // The address is compared first so that the subtraction cannot wrap below zero. A length of 0
  // also gives an empty span, which callers read as out of range.
  if (address > flash.size() || length > flash.size() - address) return {};
  return std::span(flash).subspan(address, length);
}

// The whole sector that holds address; empty when it does not lie wholly in flash.
std::span<uint8_t> SectorAt(Bytes& flash, size_t address) {
  // Rounds down to the sector start: 0x1234 - 0x234 = 0x1000. Any address within a sector
  // therefore selects all of it.
  return FlashRange(flash, address - address % kSectorSize, kSectorSize);
}

Answer WriteMac(WirelessHandheldState& state, Data data) {
  if (data.size() != 2) return std::nullopt;
  state.macAddress = static_cast<uint16_t>(GetLe(data, 0, 2));
  return Echo(data);
}

Answer GetInfo(const WirelessHandheldState& state) {
  Bytes out;
  out.reserve(kFlashInfoSize);
  AppendLe(out, static_cast<uint32_t>(state.flash.size()), 4);
  AppendLe(out, state.resourceOffset, 4);
  out.push_back(state.flashValid);
  return out;
}

Answer EraseSector(WirelessHandheldState& state, Data data) {
  if (data.size() != 4) return std::nullopt;
  const std::span<uint8_t> sector = SectorAt(state.flash, GetLe(data, 0, 4));
  if (sector.empty()) return std::nullopt;
  // Puts can only clear bits, so a sector has to be back at 0xFF before new content can be stored
  // faithfully.
  std::fill(sector.begin(), sector.end(), uint8_t{0xFF});
  return Echo(data);
}

// The request is 36 bytes: the address, 16 xor bytes, then 16 sum bytes, one of each per page.
Answer VerifySector(WirelessHandheldState& state, Data data) {
  if (data.size() != 4 + 2 * kPagesPerSector) return std::nullopt;
  const std::span<const uint8_t> sector = SectorAt(state.flash, GetLe(data, 0, 4));
  if (sector.empty()) return std::nullopt;
  const Data xors = data.subspan(4, kPagesPerSector);
  const Data sums = data.subspan(4 + kPagesPerSector, kPagesPerSector);
  // 0xFF means that every page matched. Page numbers end at 15, so the two cannot be confused, and
  // the loop stops at the first mismatch.
  uint8_t firstBad = 0xFF;
  for (size_t page = 0; page < kPagesPerSector && firstBad == 0xFF; ++page) {
    // Both checks start afresh on each page. In an erased page the 256 bytes of 0xFF cancel out in
    // the xor and add up to 0xFF00, so the results are the start values, 0x55 and 0xAA.
    uint8_t x = 0x55;
    uint8_t s = 0xAA;
    for (const uint8_t byte : sector.subspan(page * kPageSize, kPageSize)) {
      x ^= byte;
      s = static_cast<uint8_t>(s + byte);
    }
    if (x != xors[page] || s != sums[page]) firstBad = static_cast<uint8_t>(page);
  }
  // Only the address is repeated, not the checksums, so the answer is five bytes.
  Bytes out(data.begin(), data.begin() + 4);
  out.push_back(firstBad);
  return out;
}

Answer SectorEmpty(WirelessHandheldState& state, Data data) {
  if (data.size() != 4) return std::nullopt;
  const std::span<const uint8_t> sector = SectorAt(state.flash, GetLe(data, 0, 4));
  if (sector.empty()) return std::nullopt;
  Bytes out = Echo(data);
  out.push_back(std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0xFF; }) ? 1
                                                                                               : 0);
  return out;
}

// A chunk has to end within its page: at page offset 240 it may hold 16 bytes, and 17 are refused.
Answer PutData(WirelessHandheldState& state, Data data) {
  if (data.size() < kPutHeader) return std::nullopt;
  const uint32_t address = GetLe(data, 0, 4);
  const size_t count = data[4];
  const uint8_t mode = data[5];
  // The count byte has to agree with the bytes that really follow, or the copy loop would read
  // past the data.
  if (count == 0 || count > kMaxPut || data.size() != kPutHeader + count) return std::nullopt;
  if (mode != kPutSilent && mode != kPutVerify) return std::nullopt;
  // The flash programs one page at a time; a chunk over a page boundary would wrap in it.
  if (address % kPageSize + count > kPageSize) return std::nullopt;
  const std::span<uint8_t> target = FlashRange(state.flash, address, count);
  if (target.empty()) return std::nullopt;
  // NOR flash: programming can only clear bits.
  for (size_t i = 0; i < count; ++i)
    target[i] &= data[kPutHeader + i];
  // The bytes are already programmed here. A silent put looks the same to the caller whether it
  // was done or refused; reading back or verifying the sector tells which.
  if (mode == kPutSilent) return std::nullopt;
  // Address, count and mode as sent, then what the flash holds now.
  Bytes out(kPutHeader + count);
  std::copy_n(data.begin(), kPutHeader, out.begin());
  // The read-back may differ from what was sent: 0xF0 put over 0x3C leaves 0x30.
  std::copy(target.begin(), target.end(), out.begin() + kPutHeader);
  return out;
}

Answer GetData(WirelessHandheldState& state, Data data) {
  if (data.size() != kGetHeader) return std::nullopt;
  const size_t count = data[4];
  if (count == 0 || count > kMaxGet) return std::nullopt;
  // Unlike a put, a read may run across page and sector boundaries; only the end of the flash
  // limits it.
  const std::span<const uint8_t> source = FlashRange(state.flash, GetLe(data, 0, 4), count);
  if (source.empty()) return std::nullopt;
  Bytes out = Echo(data);
  out.insert(out.end(), source.begin(), source.end());
  return out;
}

Answer ResetCpu(WirelessHandheldState& state, Data data) {
  if (data.size() != 1 || (data[0] != 0 && data[0] != proto::kClearCode)) return std::nullopt;
  // The clear code wipes the EEPROM to 0xFF before the reset is counted. Flash and the other
  // fields keep their values either way.
  if (data[0] == proto::kClearCode) std::fill(state.eeprom.begin(), state.eeprom.end(), 0xFF);
  ++state.resets;
  // Empty but present: the host gets a response without data, where nullopt would mean none.
  return Bytes{};
}

Answer TestVersion(const WirelessHandheldState& state) {
  Bytes out;
  out.reserve(kTestVersionSize);
  AppendLe(out, state.resourceVersion, 4);
  AppendLe(out, state.resourceRequiredVersion, 4);
  AppendLe(out, static_cast<uint32_t>(state.flash.size()), 4);
  AppendLe(out, state.resourceOffset, 4);
  AppendLe(out, state.cpuType, 4);
  AppendLe(out, state.softwareVersion, 2);
  return out;
}

Answer ReadEeprom(const WirelessHandheldState& state, Data data) {
  if (data.size() != 2) return std::nullopt;
  const size_t offset = GetLe(data, 0, 2);
  // A read is a full 48 bytes or nothing, so the last offset that works is the EEPROM size less
  // 48; with 256 bytes that is 208.
  if (offset > state.eeprom.size() || kEepromBlock > state.eeprom.size() - offset)
    return std::nullopt;
  Bytes out = Echo(data);
  const auto first = state.eeprom.begin() + static_cast<std::ptrdiff_t>(offset);
  out.insert(out.end(), first, first + kEepromBlock);
  return out;
}

Answer WriteEeprom(WirelessHandheldState& state, Data data) {
  // Two offset bytes and 1 to 48 bytes of content.
  if (data.size() < 3 || data.size() > 2 + kEepromBlock) return std::nullopt;
  const size_t offset = GetLe(data, 0, 2);
  const Data bytes = data.subspan(2);
  if (offset > state.eeprom.size() || bytes.size() > state.eeprom.size() - offset)
    return std::nullopt;
  // The EEPROM takes new values directly, with no erase beforehand, unlike the flash.
  std::copy(bytes.begin(), bytes.end(), state.eeprom.begin() + static_cast<std::ptrdiff_t>(offset));
  return Echo(data);
}

Answer TestState(const WirelessHandheldState& state) {
  Bytes out;
  out.reserve(kTestStateSize);
  AppendLe(out, state.adcPosition, 2);
  AppendLe(out, state.adcBattery, 2);
  AppendLe(out, state.numberButtons, 2);
  out.push_back(state.functionButtons);
  out.push_back(state.position);
  out.push_back(state.lqi);
  out.push_back(state.rssi);
  return out;
}

}  // namespace

std::optional<Bytes> WirelessHandheld::Handle(uint8_t command, std::span<const uint8_t> data) {
  WirelessHandheldState& s = state_;
  switch (command) {
    case proto::kHxpReadMacAddr:
      if (!data.empty()) return std::nullopt;
      // Low byte first, as WriteMac reads it: 0x1234 goes out as 34 12.
      return Bytes{static_cast<uint8_t>(s.macAddress), static_cast<uint8_t>(s.macAddress >> 8)};
    case proto::kHxpWriteMacAddr:
      return WriteMac(s, data);
    case proto::kHxpblGetInfo:
      if (!data.empty()) return std::nullopt;
      return GetInfo(s);
    case proto::kHxpblEraseSector:
      return EraseSector(s, data);
    case proto::kHxpblVerifySector:
      return VerifySector(s, data);
    case proto::kHxpblSectorEmpty:
      return SectorEmpty(s, data);
    case proto::kHxpblPutData:
      return PutData(s, data);
    case proto::kHxpblGetData:
      return GetData(s, data);
    case proto::kHxpblLockUi:
      if (data.size() != 1) return std::nullopt;
      s.uiLockTime = data[0];
      return Echo(data);
    case proto::kHxpblResetCpu:
      return ResetCpu(s, data);
    case proto::kHxpTestMode:
      if (data.size() != 2) return std::nullopt;
      // Any nonzero byte turns test mode on; the echo still returns the byte as sent.
      s.testMode = data[0] != 0;
      s.displayMask = data[1];
      return Echo(data);
    case proto::kHxpTestVersion:
      if (!data.empty()) return std::nullopt;
      return TestVersion(s);
    case proto::kHxpTestSymbol:
      if (data.size() != 2) return std::nullopt;
      // The index is one byte and the table has 256 entries, so no range check is needed.
      s.symbols[data[0]] = data[1];
      return Echo(data);
    case proto::kHxpTestSymbols:
      if (data.size() != 2) return std::nullopt;
      s.symbolGroups[data[0]] = data[1];
      return Echo(data);
    case proto::kHxpTestReadEeprom:
      return ReadEeprom(s, data);
    case proto::kHxpTestWriteEeprom:
      return WriteEeprom(s, data);
    case proto::kHxpTestState:
      if (!data.empty()) return std::nullopt;
      return TestState(s);
    case proto::kHxpTestBrightnessContrast:
      if (data.size() != 2) return std::nullopt;
      s.brightness = data[0];
      s.contrast = data[1];
      return Echo(data);
    default:
      return std::nullopt;
  }
}

}  // namespace tvx::sim
