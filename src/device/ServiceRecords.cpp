/*
 * Converts the station's EEPROM and status records between named fields and packed bytes, using
 * LittleEndian.h for the 16-bit fields. An Encode and the matching Decode hold the same literal
 * offsets, so any change of layout has to be made in both, together with kSize. The Decode
 * overloads test the length before reading, then fill the record without judging its values. Range
 * checks on what arrived are therefore left to the code that uses the record.
 */
#include "device/ServiceRecords.h"

#include <algorithm>

#include "device/LittleEndian.h"

namespace tvx::device {

// Three 16-bit fields and two bytes make 8. Byte() is used instead of the bool conversion, which
// would turn a stored 0xFF into 1.
std::array<uint8_t, TEEPromSecurity::kSize> Encode(const TEEPromSecurity& record) {
  std::array<uint8_t, TEEPromSecurity::kSize> b{};
  PutLe16(&b[0], record.MaxWorkingTemperature);
  PutLe16(&b[2], record.CoolingTemperature);
  PutLe16(&b[4], record.HighCurrentLimit);
  b[6] = record.UseForProduction.Byte();
  b[7] = record.Code;
  return b;
}

// The enumerations have uint8_t as underlying type, so each fits its one byte. Eight single bytes
// come first, and Reserved fills offsets 8 to 15.
std::array<uint8_t, TEEPromSettings::kSize> Encode(const TEEPromSettings& record) {
  std::array<uint8_t, TEEPromSettings::kSize> b{};
  b[0] = record.DefaultSpeedSteps;
  b[1] = record.EnableRailCom.Byte();
  b[2] = record.EnableBitModifyOnLongAddress.Byte();
  b[3] = record.KeyStopMode;
  b[4] = record.ProgrammingType;
  b[5] = record.WirelessLostMode;
  b[6] = record.WirelessLostTime;
  b[7] = record.ChannelCount;
  std::copy(record.Reserved.begin(), record.Reserved.end(), b.begin() + 8);
  return b;
}

// Six single bytes are followed by three 16-bit limits at 6, 8 and 10, which gives 12 bytes.
std::array<uint8_t, TEEPromDCCSettings::kSize> Encode(const TEEPromDCCSettings& record) {
  std::array<uint8_t, TEEPromDCCSettings::kSize> b{};
  b[0] = record.StartupResetPackageCount;
  b[1] = record.ContinueResetPackageCount;
  b[2] = record.ProgramPackageCount;
  b[3] = record.BitVerifyToOne.Byte();
  b[4] = record.ExternalSCDIncrement;
  b[5] = record.InternalSCDIncrement;
  PutLe16(&b[6], record.ExternalSCDLimit);
  PutLe16(&b[8], record.InternalSCDLimit);
  PutLe16(&b[10], record.ProgrammingSCDLimit);
  return b;
}

std::array<uint8_t, TSystemStateData::kSize> Encode(const TSystemStateData& record) {
  std::array<uint8_t, TSystemStateData::kSize> b{};
  // The cast keeps the two's complement bits of a signed reading: -5 becomes 0xFFFB and is sent as
  // FB FF.
  PutLe16(&b[0], static_cast<uint16_t>(record.Current));
  PutLe16(&b[2], static_cast<uint16_t>(record.FilteredCurrent));
  PutLe16(&b[4], static_cast<uint16_t>(record.Temperature));
  b[6] = record.CentralState;
  b[7] = record.CentralStateEx;
  b[8] = record.LastXBusAddress;
  b[9] = record.LastRSSI;
  b[10] = record.LastLQI;
  b[11] = record.ActiveChannel;
  PutLe16(&b[12], record.LastNetworkAddress);
  return b;
}

// Reserved is written from the record rather than as zero, so a decoded value survives the round
// trip.
std::array<uint8_t, TRailComData::kSize> Encode(const TRailComData& record) {
  std::array<uint8_t, TRailComData::kSize> b{};
  b[0] = record.State;
  b[1] = record.Reserved;
  PutLe16(&b[2], record.Address);
  b[4] = record.Temperature;
  b[5] = record.Speed;
  return b;
}

std::array<uint8_t, TNetworkChildren::kSize> Encode(const TNetworkChildren& record) {
  std::array<uint8_t, TNetworkChildren::kSize> b{};
  b[0] = record.Count;
  // The odd start comes from the count byte at 0: entry 0 lies at 1 and 2, entry 15 at 31 and 32,
  // the last of the 33 bytes. All 16 entries are written whatever Count says.
  for (size_t i = 0; i < record.NetworkAddress.size(); ++i)
    PutLe16(&b[1 + 2 * i], record.NetworkAddress[i]);
  return b;
}

// The 64 name bytes follow the 16-bit version unchanged, including whatever stands after the end
// of the text.
std::array<uint8_t, TWirelessModuleVersion::kSize> Encode(const TWirelessModuleVersion& record) {
  std::array<uint8_t, TWirelessModuleVersion::kSize> b{};
  PutLe16(&b[0], record.Version);
  std::copy(record.Name.begin(), record.Name.end(), b.begin() + 2);
  return b;
}

bool Decode(std::span<const uint8_t> bytes, TEEPromSecurity& record) {
  if (bytes.size() != TEEPromSecurity::kSize) return false;
  const uint8_t* b = bytes.data();
  record.MaxWorkingTemperature = GetLe16(b + 0);
  record.CoolingTemperature = GetLe16(b + 2);
  record.HighCurrentLimit = GetLe16(b + 4);
  // FromByte keeps the original byte; assigning b[6] directly would go through bool and lose
  // values above 1.
  record.UseForProduction = TBooleanByte::FromByte(b[6]);
  record.Code = b[7];
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TEEPromSettings& record) {
  if (bytes.size() != TEEPromSettings::kSize) return false;
  const uint8_t* b = bytes.data();
  // With a fixed underlying type, any byte is a valid value of these enumerations, even one
  // without a name. Code that switches on them needs a path for such values.
  record.DefaultSpeedSteps = static_cast<TSpeedSteps>(b[0]);
  record.EnableRailCom = TBooleanByte::FromByte(b[1]);
  record.EnableBitModifyOnLongAddress = TBooleanByte::FromByte(b[2]);
  record.KeyStopMode = static_cast<TKeyStopMode>(b[3]);
  record.ProgrammingType = static_cast<TProgrammingType>(b[4]);
  record.WirelessLostMode = static_cast<TWirelessLostMode>(b[5]);
  record.WirelessLostTime = b[6];
  record.ChannelCount = b[7];
  std::copy_n(b + 8, record.Reserved.size(), record.Reserved.begin());
  return true;
}

// The offsets mirror Encode; the 16-bit limits start at 6, after the single bytes.
bool Decode(std::span<const uint8_t> bytes, TEEPromDCCSettings& record) {
  if (bytes.size() != TEEPromDCCSettings::kSize) return false;
  const uint8_t* b = bytes.data();
  record.StartupResetPackageCount = b[0];
  record.ContinueResetPackageCount = b[1];
  record.ProgramPackageCount = b[2];
  record.BitVerifyToOne = TBooleanByte::FromByte(b[3]);
  record.ExternalSCDIncrement = b[4];
  record.InternalSCDIncrement = b[5];
  record.ExternalSCDLimit = GetLe16(b + 6);
  record.InternalSCDLimit = GetLe16(b + 8);
  record.ProgrammingSCDLimit = GetLe16(b + 10);
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TSystemStateData& record) {
  if (bytes.size() != TSystemStateData::kSize) return false;
  const uint8_t* b = bytes.data();
  // GetLe16 yields an unsigned value, and the cast restores the sign: FB FF reads as 0xFFFB and
  // becomes -5. Without it the value would be 65531 until it is narrowed.
  record.Current = static_cast<int16_t>(GetLe16(b + 0));
  record.FilteredCurrent = static_cast<int16_t>(GetLe16(b + 2));
  record.Temperature = static_cast<int16_t>(GetLe16(b + 4));
  record.CentralState = b[6];
  record.CentralStateEx = b[7];
  record.LastXBusAddress = b[8];
  record.LastRSSI = b[9];
  record.LastLQI = b[10];
  record.ActiveChannel = b[11];
  record.LastNetworkAddress = GetLe16(b + 12);
  return true;
}

// Temperature and Speed are single unsigned bytes here, unlike the signed 16-bit Temperature of
// TSystemStateData.
bool Decode(std::span<const uint8_t> bytes, TRailComData& record) {
  if (bytes.size() != TRailComData::kSize) return false;
  const uint8_t* b = bytes.data();
  record.State = b[0];
  record.Reserved = b[1];
  record.Address = GetLe16(b + 2);
  record.Temperature = b[4];
  record.Speed = b[5];
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TNetworkChildren& record) {
  if (bytes.size() != TNetworkChildren::kSize) return false;
  const uint8_t* b = bytes.data();
  // Count is passed through as the station sends it, even above the 16 entries.
  record.Count = b[0];
  // The loop is bounded by the array, not by Count, so a large Count cannot cause a read past the
  // 33 bytes. Code that walks the children needs the same bound.
  for (size_t i = 0; i < record.NetworkAddress.size(); ++i)
    record.NetworkAddress[i] = GetLe16(b + 1 + 2 * i);
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TWirelessModuleVersion& record) {
  if (bytes.size() != TWirelessModuleVersion::kSize) return false;
  const uint8_t* b = bytes.data();
  record.Version = GetLe16(b + 0);
  // No terminator is added, so a name that fills its 64 bytes has none; readers must limit
  // themselves to the array's size.
  std::copy_n(b + 2, record.Name.size(), record.Name.begin());
  return true;
}

}  // namespace tvx::device
