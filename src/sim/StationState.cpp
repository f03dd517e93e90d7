/*
 * Builds the state a simulated station starts with, and finds the bytes behind its sectors. One
 * memory buffer, starting at flashBase, holds flash and EEPROM; DefaultStation lays out the sector
 * table over it and writes a generated firmware image and the default records into it. Lookups go
 * from the table to the buffer: Eeprom finds the entry, SectorBytes turns it into a span and
 * EepromBytes cuts a range out of that. The spans and pointers returned refer into the
 * StationState and become invalid when its vectors reallocate.
 */
#include "sim/StationState.h"

#include <algorithm>

#include "sim/LittleEndian.h"
#include "sim/Protocol.h"

namespace tvx::sim {

namespace {

constexpr uint32_t kFlashBase = 0x40008000;
constexpr uint32_t kSmallSector = 0x1000;
constexpr uint32_t kLargeSector = 0x8000;
constexpr uint32_t kFirstSerial = 0x0000012A;
constexpr uint32_t kFactoryFirmware = 0x0108;
// Fits the 0x20000 bytes of flash in front of the EEPROM.
constexpr uint32_t kFactoryImageSize = 0x16000;

// A small deterministic generator, so that every run makes the same "firmware".
struct XorShift {
  // Must not start at 0: shifts and XOR would then give 0 forever.
  uint32_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// The same arguments give the same handheld in every run; mac seeds the flash content, so two
// handhelds differ.
WirelessHandheldState DefaultWirelessHandheld(uint16_t networkAddress, uint16_t mac) {
  WirelessHandheldState h;
  h.networkAddress = networkAddress;
  h.macAddress = mac;
  h.eeprom.assign(2048, 0xFF);
  // A simple pattern in the first 64 bytes, cut to 8 bits: address 0x0101 gives 0x01, 0x08, 0x0F
  // and so on.
  for (size_t i = 0; i < 64; ++i)
    h.eeprom[i] = static_cast<uint8_t>(i * 7 + networkAddress);
  h.flash.assign(0x40000, 0xFF);
  XorShift random{0xC0FFEEu ^ mac};
  for (size_t i = 0; i < 0x6000; ++i)
    h.flash[i] = static_cast<uint8_t>(random.Next());
  h.resourceOffset = 0x20000;
  h.flashValid = 1;
  h.resourceVersion = 0x00010004;
  h.resourceRequiredVersion = 0x00010000;
  h.cpuType = 0x0000A1C3;
  h.softwareVersion = 0x0105;
  h.adcPosition = 512;
  h.adcBattery = 3100;
  h.position = 128;
  h.lqi = 200;
  h.rssi = 180;
  h.brightness = 80;
  h.contrast = 40;
  return h;
}

}  // namespace

Bytes ApplicationImage(uint32_t version, uint32_t size) {
  Bytes image(size, 0xFF);
  XorShift random{0x9E3779B9u ^ version};
  // Code with gaps of erased flash between its parts, as a linker leaves them.
  const uint32_t used = size - size / 8;
  // The last eighth stays 0xFF: of 0x16000 bytes, 0x13400 are in use.
  for (uint32_t i = 0; i < used; ++i) {
    // Drawn before the gap test, so gap bytes use up a value too and the width of a gap does not
    // shift the bytes after it.
    const uint32_t r = random.Next();
    if ((i & 0x7FF) < 0x40) continue;  // a gap at the start of every 2 KiB
    image[i] = static_cast<uint8_t>(r >> 8);
  }
  // Written last, over the random bytes. An image too small for the block goes without one.
  if (size >= proto::kInfoBlockOffset + 8) {
    std::copy(std::begin(proto::kInfoBlockMagic), std::end(proto::kInfoBlockMagic),
              image.begin() + proto::kInfoBlockOffset);
    SetLe(image, proto::kInfoBlockOffset + 4, version, 4);
  }
  return image;
}

// ordinal keeps the serials of several stations apart: 0 gives 0x12A, 1 gives 0x12B.
StationState DefaultStation(int ordinal) {
  StationState s;
  s.usbSerial = kFirstSerial + static_cast<uint32_t>(ordinal);
  s.manufacturer = "Travonix";
  s.description = "TVX Zentrale";
  s.bootloaderVersion = 0x0100;
  s.firmwareVersion = kFactoryFirmware;
  s.inBootloader = false;
  s.firmwareValid = true;
  s.flashBase = kFlashBase;
  const uint8_t flash = proto::kReadable | proto::kWriteable | proto::kEraseable;
  // Eight small sectors end at 0x40010000, where the three large ones begin; those end at
  // 0x40028000, where the EEPROM starts.
  for (uint8_t i = 0; i < 8; ++i) {
    s.sectors.push_back(
        {static_cast<uint8_t>(1 + i), 8u + i, kFlashBase + i * kSmallSector, kSmallSector, flash});
  }
  for (uint8_t i = 0; i < 3; ++i) {
    s.sectors.push_back(
        {static_cast<uint8_t>(9 + i), 16u + i, 0x40010000 + i * kLargeSector, kLargeSector, flash});
  }
  s.sectors.push_back(
      {proto::kEepromIndex, 0, 0x40028000, 0x1000, proto::kReadable | proto::kWriteable});

  // 0x21000 bytes, from flashBase to the end of the EEPROM, so SectorBytes finds every default
  // sector.
  s.memory.assign(0x40029000 - kFlashBase, 0xFF);
  const Bytes image = ApplicationImage(kFactoryFirmware, kFactoryImageSize);
  std::copy(image.begin(), image.end(), s.memory.begin());

  // The records the station keeps in its EEPROM.
  Bytes& m = s.memory;
  const size_t eeprom = 0x40028000 - kFlashBase;
  SetLe(m, eeprom + proto::kEepromSerialNumber, s.usbSerial, 4);
  const size_t security = eeprom + proto::kEepromSecurity;
  SetLe(m, security, 85, 2);      // MaxWorkingTemperature
  SetLe(m, security + 2, 70, 2);  // CoolingTemperature
  SetLe(m, security + 4, 3500, 2);
  m[security + 6] = 0;
  m[security + 7] = 0x5A;
  const size_t settings = eeprom + proto::kEepromSettings;
  const uint8_t defaults[8] = {1, 1, 0, 0, 3, 0, 5, 16};
  std::copy(std::begin(defaults), std::end(defaults), m.begin() + static_cast<long>(settings));
  std::fill_n(m.begin() + static_cast<long>(settings + 8), 8, 0);
  const size_t dcc = eeprom + proto::kEepromDccSettings;
  const uint8_t dccBytes[6] = {20, 5, 10, 0, 2, 2};
  std::copy(std::begin(dccBytes), std::end(dccBytes), m.begin() + static_cast<long>(dcc));
  SetLe(m, dcc + 6, 4000, 2);
  SetLe(m, dcc + 8, 3000, 2);
  SetLe(m, dcc + 10, 250, 2);

  // Values go by position, so reordering the struct's members would silently shift them.
  s.systemState = {120, 118, 31, 0x01, 0x00, 0, 180, 200, 11, 0x0101};
  s.railCom = {1, 0, 3, 25, 0};
  s.wirelessModule = {0x0203, "TVX-Funk 2.4 GHz"};
  s.wirelessHandhelds.push_back(DefaultWirelessHandheld(0x0101, 0x1A01));
  s.wirelessHandhelds.push_back(DefaultWirelessHandheld(0x0102, 0x1A02));
  s.cableHandheld.present = true;
  s.cableHandheld.xbusVersion = 3;
  s.cableHandheld.xbusSubVersion = 1;
  s.cableHandheld.softwareVersion = 0x0123;
  s.cableHandheld.memory.assign(256 * 128, 0xFF);
  return s;
}

// An empty span means the sector is not wholly inside memory. The first test also keeps the
// subtraction from wrapping.
std::span<uint8_t> SectorBytes(StationState& station, const SectorSpec& sector) {
  if (sector.address < station.flashBase) return {};
  const uint64_t offset = sector.address - station.flashBase;
  if (offset + sector.size > station.memory.size()) return {};
  return std::span(station.memory).subspan(offset, sector.size);
}

const SectorSpec* FindSectorByIndex(const StationState& station, uint8_t index) {
  const auto it = std::find_if(station.sectors.begin(), station.sectors.end(),
                               [&](const SectorSpec& s) { return s.index == index; });
  return it == station.sectors.end() ? nullptr : &*it;
}

const SectorSpec* FindSectorByAddress(const StationState& station, uint32_t address) {
  // Comparing the distance avoids address + size, which wraps to 0 for a sector ending at
  // 0x100000000.
  const auto it = std::find_if(
      station.sectors.begin(), station.sectors.end(),
      [&](const SectorSpec& s) { return address >= s.address && address - s.address < s.size; });
  return it == station.sectors.end() ? nullptr : &*it;
}

const SectorSpec* Eeprom(const StationState& station) {
  return FindSectorByIndex(station, proto::kEepromIndex);
}

std::span<uint8_t> EepromBytes(StationState& station, uint32_t offset, size_t length) {
  const SectorSpec* eeprom = Eeprom(station);
  // Subtracting after the offset test cannot wrap, while offset + length could.
  if (eeprom == nullptr || offset > eeprom->size || length > eeprom->size - offset) return {};
  const std::span<uint8_t> sector = SectorBytes(station, *eeprom);
  // Needed before subspan, which must not be given an offset beyond an empty span.
  if (sector.empty()) return {};
  return sector.subspan(offset, length);
}

std::span<const uint8_t> EepromBytes(const StationState& station, uint32_t offset, size_t length) {
  // The cast is sound because the other overload changes nothing, and the result is const again.
  return EepromBytes(const_cast<StationState&>(station), offset, length);
}

}  // namespace tvx::sim
