#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvx::sim {

using Bytes = std::vector<uint8_t>;

// One sector of the station's memory map. Whether it is erased is not stored: it follows from
// its content (every byte 0xFF).
struct SectorSpec {
  uint8_t index = 0;     // 1..254 flash, 255 EEPROM
  uint32_t number = 0;   // as the station counts its sectors
  uint32_t address = 0;  // station address of the first byte
  uint32_t size = 0;
  uint8_t permissions = 0;  // proto::kReadable | kWriteable | kEraseable
};

struct SystemState {
  int16_t current = 0;
  int16_t filteredCurrent = 0;
  int16_t temperature = 0;
  uint8_t centralState = 0;
  uint8_t centralStateEx = 0;
  uint8_t lastXBusAddress = 0;
  uint8_t lastRssi = 0;
  uint8_t lastLqi = 0;
  uint8_t activeChannel = 0;
  uint16_t lastNetworkAddress = 0;
};

struct RailCom {
  uint8_t state = 0;
  uint8_t reserved = 0;
  uint16_t address = 0;
  uint8_t temperature = 0;
  uint8_t speed = 0;
};

struct WirelessModule {
  uint16_t version = 0;
  std::string name;  // up to 64 bytes on the wire
};

// A wireless handheld in the station's radio network.
struct WirelessHandheldState {
  uint16_t networkAddress = 0;
  uint16_t macAddress = 0;
  Bytes eeprom;  // addressed by a 16-bit offset
  Bytes flash;   // addressed from 0; 4096-byte sectors of 16 pages
  uint32_t resourceOffset = 0;
  uint8_t flashValid = 0;
  uint32_t resourceVersion = 0;
  uint32_t resourceRequiredVersion = 0;
  uint32_t cpuType = 0;
  uint16_t softwareVersion = 0;
  // Inputs and radio link as the test-state answer reports them.
  uint16_t adcPosition = 0;
  uint16_t adcBattery = 0;
  uint16_t numberButtons = 0;
  uint8_t functionButtons = 0;
  uint8_t position = 0;
  uint8_t lqi = 0;
  uint8_t rssi = 0;
  // Test mode and user interface.
  bool testMode = false;
  uint8_t displayMask = 0;
  uint8_t brightness = 0;
  uint8_t contrast = 0;
  std::array<uint8_t, 256> symbols{};
  std::array<uint8_t, 256> symbolGroups{};
  uint8_t uiLockTime = 0;
  uint32_t resets = 0;
};

// The handheld on the station's cable bus.
struct CableHandheldState {
  bool present = false;
  uint8_t xbusVersion = 0;
  uint8_t xbusSubVersion = 0;
  uint16_t softwareVersion = 0;
  bool testMode = false;
  bool bootMode = false;
  // The block being received between its opening and its closing message, still encoded.
  bool blockOpen = false;
  Bytes pendingBlock;
  // Memory written by segment: segment s holds bytes 128*s .. 128*s + 127.
  Bytes memory;
  uint32_t blocksWritten = 0;
  uint32_t blocksRejected = 0;
  uint32_t resets = 0;
};

// Everything a station keeps, as its folder stores it.
struct StationState {
  uint32_t usbSerial = 0;  // the USB serial-number string is its eight hex digits
  std::string manufacturer;
  std::string description;
  uint32_t bootloaderVersion = 0;
  uint32_t firmwareVersion = 0;
  bool inBootloader = false;
  bool firmwareValid = false;
  uint32_t flashBase = 0;
  std::vector<SectorSpec> sectors;  // flash sectors by index, the EEPROM (255) last
  Bytes memory;                     // station addresses flashBase .. end of the last sector
  uint32_t autoInformFlags = 0;
  SystemState systemState;
  RailCom railCom;
  WirelessModule wirelessModule;
  std::vector<WirelessHandheldState> wirelessHandhelds;
  CableHandheldState cableHandheld;
};

// The station as it leaves the factory: ordinal 0 is the first simulated station (serial
// 0x0000012A), each further one counts up. Application 0x0108 runs, valid, with its image in
// flash.
StationState DefaultStation(int ordinal);

// The memory window's span of one sector; empty when the sector lies outside the window.
std::span<uint8_t> SectorBytes(StationState& station, const SectorSpec& sector);
const SectorSpec* FindSectorByIndex(const StationState& station, uint8_t index);
const SectorSpec* FindSectorByAddress(const StationState& station, uint32_t address);
const SectorSpec* Eeprom(const StationState& station);
// length bytes at offset inside the EEPROM sector; empty when there is no EEPROM or the range
// does not fit in it.
std::span<uint8_t> EepromBytes(StationState& station, uint32_t offset, size_t length);
std::span<const uint8_t> EepromBytes(const StationState& station, uint32_t offset, size_t length);

// An image of the application of that version, as a station's flash holds it after a good
// update: deterministic bytes with the info block in place. size bytes from the flash base.
Bytes ApplicationImage(uint32_t version, uint32_t size);

}  // namespace tvx::sim
