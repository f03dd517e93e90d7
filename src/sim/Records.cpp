/*
 * Translates the station's records between structs and their packed bytes, and keeps some of them
 * in the EEPROM. The Encode and Decode overloads fix the offset of every field, so a pair for the
 * same record has to change together. Reading takes a span from EepromBytes and decodes it;
 * writing encodes first and then copies into such a span. The bytes belong to the StationState
 * that the caller passes in. When the span does not have the expected size, a read gives a default
 * value and a write returns false.
 */
#include "sim/Records.h"

#include <algorithm>

#include "sim/LittleEndian.h"
#include "sim/Protocol.h"

namespace tvx::sim {

namespace {

// Field by field, never by memcpy: the station's layout is packed little-endian whatever the
// host's struct layout is.
void Put8(Bytes& bytes, size_t offset, uint8_t value) {
  bytes[offset] = value;
}

void Put16(Bytes& bytes, size_t offset, uint16_t value) {
  SetLe(bytes, offset, value, 2);
}

uint16_t Get16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(GetLe(bytes, offset, 2));
}

// Record appears only in the return type, so callers have to name it explicitly.
template <typename Record>
Record ReadRecord(const StationState& station, uint32_t offset, size_t size) {
  Record record;
  const std::span<const uint8_t> bytes = EepromBytes(station, offset, size);
  // On a size mismatch the caller gets a default-constructed record and no sign of the failure.
  if (bytes.size() == size) Decode(bytes, record);
  return record;
}

template <typename Record>
bool WriteRecord(StationState& station, uint32_t offset, const Record& record) {
  const Bytes encoded = Encode(record);
  const std::span<uint8_t> bytes = EepromBytes(station, offset, encoded.size());
  // Checked before the copy, so a record is written whole or not at all, and the copy cannot run
  // past the span.
  if (bytes.size() != encoded.size()) return false;
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  return true;
}

}  // namespace

Bytes Encode(const SecurityRecord& record) {
  Bytes bytes(proto::kSecuritySize);
  Put16(bytes, 0, record.maxWorkingTemperature);
  Put16(bytes, 2, record.coolingTemperature);
  Put16(bytes, 4, record.highCurrentLimit);
  Put8(bytes, 6, record.useForProduction);
  Put8(bytes, 7, record.code);
  return bytes;
}

Bytes Encode(const SettingsRecord& record) {
  Bytes bytes(proto::kSettingsSize);
  Put8(bytes, 0, record.defaultSpeedSteps);
  Put8(bytes, 1, record.enableRailCom);
  Put8(bytes, 2, record.enableBitModifyOnLongAddress);
  Put8(bytes, 3, record.keyStopMode);
  Put8(bytes, 4, record.programmingType);
  Put8(bytes, 5, record.wirelessLostMode);
  Put8(bytes, 6, record.wirelessLostTime);
  Put8(bytes, 7, record.channelCount);
  // Bytes 8 to 15 are carried through unchanged; reserved must hold no more than these 8 bytes,
  // since the copy is bounded by its length alone.
  std::copy(record.reserved.begin(), record.reserved.end(), bytes.begin() + 8);
  return bytes;
}

Bytes Encode(const DccSettingsRecord& record) {
  Bytes bytes(proto::kDccSettingsSize);
  Put8(bytes, 0, record.startupResetPackageCount);
  Put8(bytes, 1, record.continueResetPackageCount);
  Put8(bytes, 2, record.programPackageCount);
  Put8(bytes, 3, record.bitVerifyToOne);
  Put8(bytes, 4, record.externalScdIncrement);
  Put8(bytes, 5, record.internalScdIncrement);
  Put16(bytes, 6, record.externalScdLimit);
  Put16(bytes, 8, record.internalScdLimit);
  // The last field takes bytes 10 and 11, which fills the 12-byte record exactly; another field
  // would need a larger kDccSettingsSize.
  Put16(bytes, 10, record.programmingScdLimit);
  return bytes;
}

Bytes Encode(const SystemState& record) {
  Bytes bytes(proto::kSystemStateSize);
  // The casts keep the 16-bit two's complement pattern, so a value of -2 is stored as FE FF.
  Put16(bytes, 0, static_cast<uint16_t>(record.current));
  Put16(bytes, 2, static_cast<uint16_t>(record.filteredCurrent));
  Put16(bytes, 4, static_cast<uint16_t>(record.temperature));
  Put8(bytes, 6, record.centralState);
  Put8(bytes, 7, record.centralStateEx);
  Put8(bytes, 8, record.lastXBusAddress);
  Put8(bytes, 9, record.lastRssi);
  Put8(bytes, 10, record.lastLqi);
  Put8(bytes, 11, record.activeChannel);
  Put16(bytes, 12, record.lastNetworkAddress);
  return bytes;
}

Bytes Encode(const RailCom& record) {
  Bytes bytes(proto::kRailComSize);
  Put8(bytes, 0, record.state);
  Put8(bytes, 1, record.reserved);
  Put16(bytes, 2, record.address);
  Put8(bytes, 4, record.temperature);
  Put8(bytes, 5, record.speed);
  return bytes;
}

Bytes Encode(const WirelessModule& record) {
  Bytes bytes(proto::kWirelessModuleVersionSize, 0);
  Put16(bytes, 0, record.version);
  // Of the 66 bytes, 2 hold the version, which leaves 64 for the name. A longer name is cut, a
  // shorter one is followed by zeros, and one of 64 or more characters has no terminating zero.
  const size_t length = std::min(record.name.size(), bytes.size() - 2);
  std::transform(record.name.begin(), record.name.begin() + static_cast<long>(length),
                 bytes.begin() + 2, [](char c) { return static_cast<uint8_t>(c); });
  return bytes;
}

// The size must match exactly, not just suffice. The check comes before the first assignment, so a
// false return leaves record as it was; the other Decode overloads work the same way.
bool Decode(std::span<const uint8_t> bytes, SecurityRecord& record) {
  if (bytes.size() != proto::kSecuritySize) return false;
  record.maxWorkingTemperature = Get16(bytes, 0);
  record.coolingTemperature = Get16(bytes, 2);
  record.highCurrentLimit = Get16(bytes, 4);
  record.useForProduction = bytes[6];
  record.code = bytes[7];
  return true;
}

bool Decode(std::span<const uint8_t> bytes, SettingsRecord& record) {
  if (bytes.size() != proto::kSettingsSize) return false;
  record.defaultSpeedSteps = bytes[0];
  record.enableRailCom = bytes[1];
  record.enableBitModifyOnLongAddress = bytes[2];
  record.keyStopMode = bytes[3];
  record.programmingType = bytes[4];
  record.wirelessLostMode = bytes[5];
  record.wirelessLostTime = bytes[6];
  record.channelCount = bytes[7];
  // The size check above guarantees that exactly 8 bytes are copied, so reserved needs room for 8.
  std::copy(bytes.begin() + 8, bytes.end(), record.reserved.begin());
  return true;
}

bool Decode(std::span<const uint8_t> bytes, DccSettingsRecord& record) {
  if (bytes.size() != proto::kDccSettingsSize) return false;
  record.startupResetPackageCount = bytes[0];
  record.continueResetPackageCount = bytes[1];
  record.programPackageCount = bytes[2];
  record.bitVerifyToOne = bytes[3];
  record.externalScdIncrement = bytes[4];
  record.internalScdIncrement = bytes[5];
  record.externalScdLimit = Get16(bytes, 6);
  record.internalScdLimit = Get16(bytes, 8);
  record.programmingScdLimit = Get16(bytes, 10);
  return true;
}

// Returns 0 when the EEPROM does not yield four bytes, which a caller cannot tell from a stored
// serial number of 0.
uint32_t ReadSerialNumber(const StationState& station) {
  const std::span<const uint8_t> bytes = EepromBytes(station, proto::kEepromSerialNumber, 4);
  if (bytes.size() != 4) return 0;
  // Low half first: bytes 78 56 34 12 give 0x5678 and 0x1234, combined to 0x12345678. The shift
  // binds tighter than the OR.
  return static_cast<uint32_t>(Get16(bytes, 0)) | static_cast<uint32_t>(Get16(bytes, 2)) << 16;
}

bool WriteSerialNumber(StationState& station, uint32_t serial) {
  const std::span<uint8_t> bytes = EepromBytes(station, proto::kEepromSerialNumber, 4);
  if (bytes.size() != 4) return false;
  // Lowest byte first, the order in which ReadSerialNumber puts the two halves together again.
  for (size_t i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(serial >> (8 * i));
  return true;
}

SecurityRecord ReadSecurity(const StationState& station) {
  return ReadRecord<SecurityRecord>(station, proto::kEepromSecurity, proto::kSecuritySize);
}

bool WriteSecurity(StationState& station, const SecurityRecord& record) {
  return WriteRecord(station, proto::kEepromSecurity, record);
}

SettingsRecord ReadSettings(const StationState& station) {
  return ReadRecord<SettingsRecord>(station, proto::kEepromSettings, proto::kSettingsSize);
}

// Replaces all 16 bytes, the reserved ones included, so changing a single field means reading the
// record first and writing it back.
bool WriteSettings(StationState& station, const SettingsRecord& record) {
  return WriteRecord(station, proto::kEepromSettings, record);
}

DccSettingsRecord ReadDccSettings(const StationState& station) {
  return ReadRecord<DccSettingsRecord>(station, proto::kEepromDccSettings, proto::kDccSettingsSize);
}

bool WriteDccSettings(StationState& station, const DccSettingsRecord& record) {
  return WriteRecord(station, proto::kEepromDccSettings, record);
}

}  // namespace tvx::sim
