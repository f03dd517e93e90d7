#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvx::cli {

// A firmware file this large is none: no station's flash comes near it.
inline constexpr uint64_t kMaxFirmwareFileSize = 64u * 1024 * 1024;

// Reads a file once, whole, into memory: also a pipe or a FIFO, which can be read only once, and
// never more than maxSize bytes, so that whatever is checked is what is later used. nullopt with
// a German message when it cannot be read or is larger.
std::optional<std::string> ReadInputFile(const std::string& path, uint64_t maxSize,
                                         std::string& error);

}  // namespace tvx::cli
