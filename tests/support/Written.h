#pragma once

#include <cstdio>
#include <string>

namespace tvx::testing {

// Everything written to a temporary file so far.
inline std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    text.append(buffer, n);
  return text;
}

}  // namespace tvx::testing
