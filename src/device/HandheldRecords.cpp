/*
 * Converts three handheld records between named fields and packed wire bytes. An Encode and its
 * Decode repeat the same literal offsets, so a layout change must touch both and kSize. Fields are
 * moved one by one rather than by copying the struct, whose alignment padding would not match the
 * wire. The Decode overloads compare the length first, which keeps the fixed offsets inside the
 * span.
 */
#include "device/HandheldRecords.h"

#include "device/LittleEndian.h"

namespace tvx::device {

// Two 32-bit fields and one byte fill the 9 bytes: offsets 0, 4 and 8.
std::array<uint8_t, TFlashInfo::kSize> Encode(const TFlashInfo& record) {
  std::array<uint8_t, TFlashInfo::kSize> bytes{};
  PutLe32(bytes.data() + 0, record.TotalSize);
  PutLe32(bytes.data() + 4, record.ResourceOffset);
  bytes[8] = record.Valid;
  return bytes;
}

// Five 32-bit fields end at offset 20, where the 16-bit SoftwareVersion completes the 22 bytes.
std::array<uint8_t, TTestVersion::kSize> Encode(const TTestVersion& record) {
  std::array<uint8_t, TTestVersion::kSize> bytes{};
  PutLe32(bytes.data() + 0, record.ResourceVersion);
  PutLe32(bytes.data() + 4, record.ResourceRequiredVersion);
  PutLe32(bytes.data() + 8, record.SPIFlashTotalSize);
  PutLe32(bytes.data() + 12, record.SPIFlashResourceOffset);
  PutLe32(bytes.data() + 16, record.CPUType);
  PutLe16(bytes.data() + 20, record.SoftwareVersion);
  return bytes;
}

// Three 16-bit fields take offsets 0 to 5, then four single bytes take 6 to 9.
std::array<uint8_t, TTestState::kSize> Encode(const TTestState& record) {
  std::array<uint8_t, TTestState::kSize> bytes{};
  PutLe16(bytes.data() + 0, record.ADC_PositionValue);
  PutLe16(bytes.data() + 2, record.ADC_BatteryValue);
  PutLe16(bytes.data() + 4, record.NumberButtonState);
  bytes[6] = record.FunctionButtonState;
  bytes[7] = record.Position;
  bytes[8] = record.LQI;
  bytes[9] = record.RSSI;
  return bytes;
}

bool Decode(std::span<const uint8_t> bytes, TFlashInfo& record) {
  if (bytes.size() != TFlashInfo::kSize) return false;
  record.TotalSize = GetLe32(bytes.data() + 0);
  record.ResourceOffset = GetLe32(bytes.data() + 4);
  // Valid stays a raw byte; it is not reduced to 0 or 1.
  record.Valid = bytes[8];
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TTestVersion& record) {
  if (bytes.size() != TTestVersion::kSize) return false;
  record.ResourceVersion = GetLe32(bytes.data() + 0);
  record.ResourceRequiredVersion = GetLe32(bytes.data() + 4);
  record.SPIFlashTotalSize = GetLe32(bytes.data() + 8);
  record.SPIFlashResourceOffset = GetLe32(bytes.data() + 12);
  record.CPUType = GetLe32(bytes.data() + 16);
  record.SoftwareVersion = GetLe16(bytes.data() + 20);
  return true;
}

bool Decode(std::span<const uint8_t> bytes, TTestState& record) {
  if (bytes.size() != TTestState::kSize) return false;
  record.ADC_PositionValue = GetLe16(bytes.data() + 0);
  record.ADC_BatteryValue = GetLe16(bytes.data() + 2);
  record.NumberButtonState = GetLe16(bytes.data() + 4);
  record.FunctionButtonState = bytes[6];
  record.Position = bytes[7];
  record.LQI = bytes[8];
  record.RSSI = bytes[9];
  return true;
}

}  // namespace tvx::device
