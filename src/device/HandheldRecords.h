#pragma once

#include <array>
#include <cstdint>
#include <span>

// The records a wireless handheld answers with, as named fields; packed and little-endian on
// the wire. Decode takes exactly the record's size.
namespace tvx::device {

struct TFlashInfo {
  static constexpr uint16_t kSize = 9;
  uint32_t TotalSize = 0;
  uint32_t ResourceOffset = 0;
  uint8_t Valid = 0;
};

struct TTestVersion {
  static constexpr uint16_t kSize = 22;
  uint32_t ResourceVersion = 0;
  uint32_t ResourceRequiredVersion = 0;
  uint32_t SPIFlashTotalSize = 0;
  uint32_t SPIFlashResourceOffset = 0;
  uint32_t CPUType = 0;
  uint16_t SoftwareVersion = 0;
};

struct TTestState {
  static constexpr uint16_t kSize = 10;
  uint16_t ADC_PositionValue = 0;
  uint16_t ADC_BatteryValue = 0;
  uint16_t NumberButtonState = 0;
  uint8_t FunctionButtonState = 0;
  uint8_t Position = 0;
  uint8_t LQI = 0;
  uint8_t RSSI = 0;
};

std::array<uint8_t, TFlashInfo::kSize> Encode(const TFlashInfo& record);
std::array<uint8_t, TTestVersion::kSize> Encode(const TTestVersion& record);
std::array<uint8_t, TTestState::kSize> Encode(const TTestState& record);

// False, with the record unchanged, unless bytes has exactly the record's size.
bool Decode(std::span<const uint8_t> bytes, TFlashInfo& record);
bool Decode(std::span<const uint8_t> bytes, TTestVersion& record);
bool Decode(std::span<const uint8_t> bytes, TTestState& record);

}  // namespace tvx::device
