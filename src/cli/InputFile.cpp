#include "cli/InputFile.h"

#include <filesystem>
#include <fstream>

namespace tvx::cli {

std::optional<std::string> ReadInputFile(const std::string& path, uint64_t maxSize,
                                         std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "Die Datei " + path + " wurde nicht gefunden!";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  std::string text;
  char chunk[64 * 1024];
  // By chunks and not by its announced size: a pipe has none, and /dev/zero has no end.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    if (text.size() + static_cast<uint64_t>(file.gcount()) > maxSize) {
      error = "Die Datei " + path + " ist zu groß (höchstens " +
              std::to_string(maxSize / (1024 * 1024)) + " MiB).";
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(file.gcount()));
  }
  if (file.bad()) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  return text;
}

}  // namespace tvx::cli
