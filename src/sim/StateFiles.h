#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "sim/StationState.h"

// The files of a state folder; every error names the file and what went wrong with it.
namespace tvx::sim {

// The whole file, at most maxSize bytes.
bool ReadFile(const std::filesystem::path& path, uint64_t maxSize, std::string& text,
              std::string& error);
// Exactly size bytes, or an error naming the file and both sizes.
bool ReadExactly(const std::filesystem::path& path, uint64_t size, Bytes& bytes,
                 std::string& error);
// Written beside the file and renamed over it, so a reader sees the old or the new content.
bool WriteAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                     std::string& error);
bool WriteAtomically(const std::filesystem::path& path, std::string_view text, std::string& error);
bool MakeFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace tvx::sim
