#pragma once

// Values as the command line and the tool's output write them.
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "cli/CommandLine.h"
#include "cli/Stations.h"

namespace tvx::cli {

// "0x0000012A" for Hex(0x12A, 8).
std::string Hex(uint64_t value, int digits);

template <typename T>
std::string RangeText() {
  std::string text = "von " + std::to_string(std::numeric_limits<T>::min()) + " bis " +
                     std::to_string(std::numeric_limits<T>::max());
  if constexpr (sizeof(T) >= 4) text += " (" + Hex(std::numeric_limits<T>::max(), 8) + ")";
  return text;
}

// Decimal or 0x-hex; a minus sign only where the type has one. Nothing else around the number.
template <typename T>
requires std::is_integral_v<T>
bool ParseNumber(std::string_view text, T& out, std::string& why) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  uint64_t magnitude = 0;
  const auto [end, result] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (digits.empty() || end != digits.data() + digits.size() ||
      (result != std::errc() && result != std::errc::result_out_of_range)) {
    why = "keine ganze Zahl (dezimal oder 0x-hex)";
    return false;
  }
  const auto max = static_cast<uint64_t>(std::numeric_limits<T>::max());
  // The magnitude of the type's minimum: max + 1 for signed types, 0 for unsigned ones.
  const uint64_t minMagnitude = std::is_signed_v<T> ? max + 1 : 0;
  if (result == std::errc::result_out_of_range || (!negative && magnitude > max) ||
      (negative && (std::is_unsigned_v<T> || magnitude > minMagnitude))) {
    why = "außerhalb " + RangeText<T>();
    return false;
  }
  out = negative ? static_cast<T>(-static_cast<int64_t>(magnitude)) : static_cast<T>(magnitude);
  return true;
}

// The station chosen on the command line, when it runs its application: the service and
// handheld commands exist only there. Otherwise the exit code, with the message on stderr;
// what: the end of that message, why only the application will do.
int OpenRunningStation(const CommandLine& line, bool changes, const char* what,
                       std::unique_ptr<Station>& station);

}  // namespace tvx::cli
