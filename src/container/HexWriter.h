#pragma once

// The one writer of Intel HEX, for what the strict reading reads back.
#include <span>
#include <string>

#include "container/HexReader.h"

namespace tvx::container {

// The blocks, in their order, as Intel HEX text: an extended linear address record wherever the
// upper 16 address bits change, data records of at most 16 bytes that never cross a 64 KiB
// segment, "\n" line ends, and the end record last. No block reaches beyond 32 bits.
std::string WriteHexText(std::span<const HexData> blocks);

}  // namespace tvx::container
