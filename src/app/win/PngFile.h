#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvx::app::win {

// Writes 32-bit pixels (blue in the low byte, rows from the top) as an RGB PNG file, its data
// stored without compression: the system has no PNG encoder that a plain program can count on.
bool WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);

}  // namespace tvx::app::win
