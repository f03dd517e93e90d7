#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvx::container {

// The mask of the stored form of firmware lines; a build setting (TVX_SCRAMBLE_MASK).
uint8_t ScrambleMask();

// A line of n characters becomes 2n: a random filler (32..254) in front of each character,
// whose low 8 bits are combined with the mask. Unscrambling takes every second character back
// and drops a last one without partner.
std::string Scramble(std::string_view line);
std::string Unscramble(std::string_view stored);

}  // namespace tvx::container
