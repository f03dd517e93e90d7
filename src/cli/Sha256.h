#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tvx::cli {

// SHA-256 (FIPS 180-4), fed in pieces: what a backup's metadata holds to tell its image from a
// changed one.
class Sha256 {
 public:
  Sha256();
  void Add(std::span<const uint8_t> bytes);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();
  // Lower-case hexadecimal, 64 characters.
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> fState;
  std::array<uint8_t, 64> fBuffer{};
  size_t fBuffered = 0;
  uint64_t fLength = 0;  // bytes so far
};

// The digest of bytes, in lower-case hexadecimal.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace tvx::cli
