/*
 * Converts lines to and from a stored form of twice the length, where odd positions hold the
 * characters XORed with kMask and even ones random filler that is ignored on the way back.
 */
#include "container/Scramble.h"

#include <random>

namespace tvx::container {

namespace {

constexpr uint8_t kMask = TVX_SCRAMBLE_MASK;

// One engine per thread: scrambling runs wherever a container is filled.
std::mt19937& Engine() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace

uint8_t ScrambleMask() {
  return kMask;
}

std::string Scramble(std::string_view line) {
  // Drawn as int because the standard distribution does not support character-sized types.
  std::uniform_int_distribution<int> filler(32, 254);
  std::mt19937& engine = Engine();
  std::string stored(line.size() * 2, '\0');
  for (size_t i = 0; i < line.size(); ++i) {
    stored[2 * i] = static_cast<char>(filler(engine));
    stored[2 * i + 1] = static_cast<char>(static_cast<uint8_t>(line[i]) ^ kMask);
  }
  return stored;
}

std::string Unscramble(std::string_view stored) {
  std::string line(stored.size() / 2, '\0');
  // Five stored bytes give a line of two, so the highest index read is 3.
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char>(static_cast<uint8_t>(stored[2 * i + 1]) ^ kMask);
  return line;
}

}  // namespace tvx::container
