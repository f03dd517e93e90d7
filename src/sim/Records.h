#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sim/StationState.h"

namespace tvx::sim {

// The station's EEPROM records as named fields, and their packed little-endian wire form.
struct SecurityRecord {
  uint16_t maxWorkingTemperature = 0;
  uint16_t coolingTemperature = 0;
  uint16_t highCurrentLimit = 0;
  uint8_t useForProduction = 0;
  uint8_t code = 0;
};

struct SettingsRecord {
  uint8_t defaultSpeedSteps = 0;  // 0: 14, 1: 28, 2: 128 speed steps
  uint8_t enableRailCom = 0;
  uint8_t enableBitModifyOnLongAddress = 0;
  uint8_t keyStopMode = 0;       // 0: track power toggle, 1: emergency stop toggle
  uint8_t programmingType = 0;   // 0: nothing, 1: bit only, 2: byte only, 3: both
  uint8_t wirelessLostMode = 0;  // 0: track power off, 1: emergency stop, 2: nothing
  uint8_t wirelessLostTime = 0;
  uint8_t channelCount = 0;
  std::array<uint8_t, 8> reserved{};
};

struct DccSettingsRecord {
  uint8_t startupResetPackageCount = 0;
  uint8_t continueResetPackageCount = 0;
  uint8_t programPackageCount = 0;
  uint8_t bitVerifyToOne = 0;
  uint8_t externalScdIncrement = 0;
  uint8_t internalScdIncrement = 0;
  uint16_t externalScdLimit = 0;
  uint16_t internalScdLimit = 0;
  uint16_t programmingScdLimit = 0;
};

Bytes Encode(const SecurityRecord& record);     // 8 bytes
Bytes Encode(const SettingsRecord& record);     // 16 bytes
Bytes Encode(const DccSettingsRecord& record);  // 12 bytes
Bytes Encode(const SystemState& record);        // 14 bytes
Bytes Encode(const RailCom& record);            // 6 bytes
Bytes Encode(const WirelessModule& record);     // 66 bytes: version, name padded with 0
// False when the input has not exactly the record's size.
bool Decode(std::span<const uint8_t> bytes, SecurityRecord& record);
bool Decode(std::span<const uint8_t> bytes, SettingsRecord& record);
bool Decode(std::span<const uint8_t> bytes, DccSettingsRecord& record);

// The records kept in the EEPROM sector of the station's memory window (at the offsets of
// proto::kEeprom...). Reading a station without an EEPROM gives default records; writing to
// one changes nothing and returns false.
uint32_t ReadSerialNumber(const StationState& station);
bool WriteSerialNumber(StationState& station, uint32_t serial);
SecurityRecord ReadSecurity(const StationState& station);
bool WriteSecurity(StationState& station, const SecurityRecord& record);
SettingsRecord ReadSettings(const StationState& station);
bool WriteSettings(StationState& station, const SettingsRecord& record);
DccSettingsRecord ReadDccSettings(const StationState& station);
bool WriteDccSettings(StationState& station, const DccSettingsRecord& record);

}  // namespace tvx::sim
