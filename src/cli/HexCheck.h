#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvx::cli {

// A range of addresses that an Intel HEX file writes: [begin, end). The end is wide enough
// for data that reaches the last 32-bit address.
struct AddressRange {
  uint32_t begin = 0;
  uint64_t end = 0;
};

// What a strict reading of an Intel HEX file found.
struct HexSummary {
  std::vector<AddressRange> ranges;  // merged, ascending
  uint32_t dataBytes = 0;
  int dataRecords = 0;
};

// Reads the file more strictly than the image builder: every non-empty line is a record with a
// correct checksum, there is an end-of-file record with nothing after it, at least one data
// byte, and no two records write the same address. nullopt with a German message otherwise.
std::optional<HexSummary> CheckHexText(const std::string& text, std::string& error);

// nullopt when every range lies in [base, base + size); else the message that names the first
// range outside.
std::optional<std::string> OutsideWindow(const HexSummary& summary, uint32_t base, uint32_t size);

// The part of the first range that reaches into [base, base + size), if any.
std::optional<AddressRange> FirstInside(const HexSummary& summary, uint32_t base, uint32_t size);

// "0x40008000-0x4000FFFF" (the last address included).
std::string RangeText(const AddressRange& range);

}  // namespace tvx::cli
