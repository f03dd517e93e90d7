#pragma once

#include <array>
#include <cstdint>
#include <span>

// The records a station keeps in its EEPROM and the status data it reports, as named fields.
// On the wire they are packed, field by field, multi-byte fields little-endian; Encode and Decode
// convert, each with the record's exact size.
namespace tvx::device {

// A Boolean field as the station holds it: any byte but 0 reads as true. The byte itself is
// kept, so that a record read and written back carries it unchanged; setting the field from a
// bool makes it 0 or 1.
class TBooleanByte {
 public:
  constexpr TBooleanByte(bool value = false) : fByte(static_cast<uint8_t>(value)) {}
  static constexpr TBooleanByte FromByte(uint8_t byte) {
    TBooleanByte boolean;
    boolean.fByte = byte;
    return boolean;
  }
  constexpr operator bool() const { return fByte != 0; }
  constexpr uint8_t Byte() const { return fByte; }

 private:
  uint8_t fByte;
};

enum TSpeedSteps : uint8_t { ss14 = 0, ss28 = 1, ss128 = 2 };
enum TKeyStopMode : uint8_t { ksmTrackPowerToggle = 0, ksmEmergencyStopToggle = 1 };
enum TProgrammingType : uint8_t { ptNothing = 0, ptBitOnly = 1, ptByteOnly = 2, ptBoth = 3 };
enum TWirelessLostMode : uint8_t { wlmTrackPowerOff = 0, wlmEmergencyStop = 1, wlmNothing = 2 };

struct TEEPromSecurity {
  static constexpr uint16_t kSize = 8;
  uint16_t MaxWorkingTemperature = 0;
  uint16_t CoolingTemperature = 0;
  uint16_t HighCurrentLimit = 0;
  TBooleanByte UseForProduction = false;
  uint8_t Code = 0;
};

struct TEEPromSettings {
  static constexpr uint16_t kSize = 16;
  TSpeedSteps DefaultSpeedSteps = ss14;
  TBooleanByte EnableRailCom = false;
  TBooleanByte EnableBitModifyOnLongAddress = false;
  TKeyStopMode KeyStopMode = ksmTrackPowerToggle;
  TProgrammingType ProgrammingType = ptNothing;
  TWirelessLostMode WirelessLostMode = wlmTrackPowerOff;
  uint8_t WirelessLostTime = 0;
  uint8_t ChannelCount = 0;
  std::array<uint8_t, 8> Reserved{};  // carried unchanged
};

struct TEEPromDCCSettings {
  static constexpr uint16_t kSize = 12;
  uint8_t StartupResetPackageCount = 0;
  uint8_t ContinueResetPackageCount = 0;
  uint8_t ProgramPackageCount = 0;
  TBooleanByte BitVerifyToOne = false;
  uint8_t ExternalSCDIncrement = 0;
  uint8_t InternalSCDIncrement = 0;
  uint16_t ExternalSCDLimit = 0;
  uint16_t InternalSCDLimit = 0;
  uint16_t ProgrammingSCDLimit = 0;
};

struct TSystemStateData {
  static constexpr uint16_t kSize = 14;
  int16_t Current = 0;
  int16_t FilteredCurrent = 0;
  int16_t Temperature = 0;
  uint8_t CentralState = 0;
  uint8_t CentralStateEx = 0;
  uint8_t LastXBusAddress = 0;
  uint8_t LastRSSI = 0;
  uint8_t LastLQI = 0;
  uint8_t ActiveChannel = 0;
  uint16_t LastNetworkAddress = 0;
};

struct TRailComData {
  static constexpr uint16_t kSize = 6;
  uint8_t State = 0;
  uint8_t Reserved = 0;
  uint16_t Address = 0;
  uint8_t Temperature = 0;
  uint8_t Speed = 0;
};

struct TNetworkChildren {
  static constexpr uint16_t kSize = 33;
  uint8_t Count = 0;  // children listed
  std::array<uint16_t, 16> NetworkAddress{};
};

struct TWirelessModuleVersion {
  static constexpr uint16_t kSize = 66;
  uint16_t Version = 0;
  std::array<uint8_t, 64> Name{};  // name text as the station sends it
};

std::array<uint8_t, TEEPromSecurity::kSize> Encode(const TEEPromSecurity& record);
std::array<uint8_t, TEEPromSettings::kSize> Encode(const TEEPromSettings& record);
std::array<uint8_t, TEEPromDCCSettings::kSize> Encode(const TEEPromDCCSettings& record);
std::array<uint8_t, TSystemStateData::kSize> Encode(const TSystemStateData& record);
std::array<uint8_t, TRailComData::kSize> Encode(const TRailComData& record);
std::array<uint8_t, TNetworkChildren::kSize> Encode(const TNetworkChildren& record);
std::array<uint8_t, TWirelessModuleVersion::kSize> Encode(const TWirelessModuleVersion& record);

// False, with the record unchanged, unless bytes has exactly the record's size. Every byte is
// kept as it comes, so that Encode gives the same bytes back: enumerations (a station may know
// values this program does not) and Booleans (a byte other than 0 reads as true) alike.
bool Decode(std::span<const uint8_t> bytes, TEEPromSecurity& record);
bool Decode(std::span<const uint8_t> bytes, TEEPromSettings& record);
bool Decode(std::span<const uint8_t> bytes, TEEPromDCCSettings& record);
bool Decode(std::span<const uint8_t> bytes, TSystemStateData& record);
bool Decode(std::span<const uint8_t> bytes, TRailComData& record);
bool Decode(std::span<const uint8_t> bytes, TNetworkChildren& record);
bool Decode(std::span<const uint8_t> bytes, TWirelessModuleVersion& record);

}  // namespace tvx::device
