#pragma once

#include <cctype>
#include <string>

namespace tvx::testing {

// For a test's name: letters and digits only, each word capitalised.
inline std::string CamelName(const char* text) {
  std::string name;
  bool upper = true;
  for (const char* c = text; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

}  // namespace tvx::testing
