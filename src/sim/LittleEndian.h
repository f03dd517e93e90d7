/*
 * Converts integers of up to four bytes to and from little-endian byte sequences by shifting, so
 * the result does not depend on the host's byte order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/StationState.h"

// The station's wire and memory layouts are little-endian, field by field.
namespace tvx::sim {

inline uint32_t GetLe(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

// Bytes of value above width are dropped: 0x12345 with width 2 is stored as 45 23.
inline void SetLe(std::span<uint8_t> bytes, size_t at, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendLe(Bytes& bytes, uint32_t value, size_t width) {
  for (size_t i = 0; i < width; ++i)
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace tvx::sim
