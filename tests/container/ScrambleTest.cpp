/*
 * Checks that Scramble stores each character as a pair, a varying filler and then the character
 * XORed with ScrambleMask, and that Unscramble gives the line back. Fillers differ from call to
 * call, so the tests compare the masked halves, the round trip and the set of fillers seen, not a
 * whole stored line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "container/Scramble.h"

namespace tvx::container {
namespace {

// Includes the zero byte, which a line handled as a C string would be cut at. The counter is an
// int because an 8-bit one could not reach 256.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  return bytes;
}

TEST(Scramble, DoublesTheLineAndGivesItBack) {
  const std::string lines[] = {
      "",
      ":",
      ":10800000D2E0A024FC996764B1A6A0818A62F53F41",  // a data record: 43 characters
      ":00000001FF",
      AllBytes(),
  };
  const uint8_t mask = ScrambleMask();
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.size());
    const std::string stored = Scramble(line);
    ASSERT_EQ(stored.size(), 2 * line.size());
    for (size_t i = 0; i < line.size(); ++i) {
      // The second of each pair is the character itself, masked.
      ASSERT_EQ(static_cast<uint8_t>(stored[2 * i + 1]), static_cast<uint8_t>(line[i]) ^ mask) << i;
    }
    EXPECT_EQ(Unscramble(stored), line);
  }
}

TEST(Scramble, FillersTakeEveryValueFrom32To254AndNoOther) {
  const std::string line = ":10800000D2E0A024FC996764B1A6A0818A62F53F41";
  std::set<int> fillers;
  // 2000 runs over 43 characters give 86000 fillers for 223 possible values, enough that a missing
  // value points to the range and not to chance.
  for (int run = 0; run < 2000; ++run) {
    const std::string stored = Scramble(line);
    for (size_t i = 0; i < stored.size(); i += 2)
      fillers.insert(static_cast<uint8_t>(stored[i]));
  }
  ASSERT_FALSE(fillers.empty());
  EXPECT_EQ(*fillers.begin(), 32);
  EXPECT_EQ(*fillers.rbegin(), 254);
  // With the smallest and largest value fixed above, the full count leaves no gap between them.
  EXPECT_EQ(fillers.size(), 254u - 32u + 1u);
}

TEST(Unscramble, TakesEverySecondCharacterAndDropsOneWithoutPartner) {
  // XOR with the same mask undoes itself, so this builds what Unscramble must turn back into c.
  const auto masked = [](char c) { return static_cast<char>(c ^ ScrambleMask()); };
  const struct {
    std::string stored;
    std::string line;
  } cases[] = {
      {"", ""},
      {"x", ""},
      {std::string("x") + masked(':'), ":"},
      {std::string("x") + masked(':') + "y", ":"},
      {std::string("x") + masked('A') + "y" + masked('B') + "z", "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.size());
    // Stored lines are read out of a longer buffer: nothing behind the view is taken.
    const std::string buffer = c.stored + "q" + masked('Q');
    const std::string line = Unscramble(std::string_view(buffer).substr(0, c.stored.size()));
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(std::strlen(line.c_str()), line.size()) << "its terminating zero is kept";
  }
}

}  // namespace
}  // namespace tvx::container
