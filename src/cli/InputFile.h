#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "container/HexLimits.h"

namespace tvx::cli {

// Reads a file once, whole, into memory: also a pipe or a FIFO, which can be read only once, and
// never more than maxSize bytes nor, with maxLine, a line longer than that, so that whatever is
// checked is what is later used. nullopt with a German message when it cannot be read or is
// out of bounds. A path, not its text: on Windows a path's text and back is not the same name.
std::optional<std::string> ReadInputFile(const std::filesystem::path& path, uint64_t maxSize,
                                         std::string& error, size_t maxLine = 0);

// The exit code when ReadInputFile gave nothing: the user's stop, or a file that cannot be used.
int InputFailureCode();

// An Intel HEX file, within the bounds of one.
inline std::optional<std::string> ReadHexFile(const std::filesystem::path& path,
                                              std::string& error) {
  return ReadInputFile(path, container::kMaxHexFileSize, error, container::kMaxHexLineLength);
}

}  // namespace tvx::cli
