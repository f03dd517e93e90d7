#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

// Fields of the JSON files a user hands back (backups of firmware and records): read only when
// they have the type they must have, as an edited file may give any type anywhere.
namespace tvx::cli {

// A number, or "0x" with hexadecimal digits as the metadata writes addresses.
template <typename Json>
bool Number(const Json& value, uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.template get<uint64_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string text = value.template get<std::string>();
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  const char* end = text.data() + text.size();
  const auto [stop, result] = std::from_chars(text.data() + 2, end, out, 16);
  return result == std::errc() && stop == end;
}

// The member name of object as a T; false when it is missing or of another type or range.
template <typename T, typename Json>
bool Field(const Json& object, const char* name, T& out) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
    out = it->template get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
    out = it->template get<std::string>();
    return true;
  } else {
    uint64_t value = 0;
    if (!Number(*it, value) || value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(value);
    return true;
  }
}

}  // namespace tvx::cli
