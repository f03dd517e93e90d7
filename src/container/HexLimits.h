#pragma once

#include <cstddef>
#include <cstdint>

namespace tvx::container {

// Bounds that no real Intel HEX file meets: the file for a whole 64 MiB window is about 180 MB,
// and a record of 255 data bytes is a line of 521 characters. Beyond them a file is refused
// before it fills the memory.
inline constexpr uint64_t kMaxHexFileSize = 200'000'000;
inline constexpr size_t kMaxHexLineLength = 600;

}  // namespace tvx::container
