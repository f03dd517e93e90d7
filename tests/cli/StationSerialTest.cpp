// Which serial numbers name a station: as list shows it, and as the wizard's messages show it.
#include <gtest/gtest.h>

#include "cli/Stations.h"

namespace tvx::cli {
namespace {

// The text 298 can be read two ways: as hex digits it names 00000298, as a signed 32-bit decimal
// 0000012A (0x12A is 298), so one input may fit two stations. A leading zero leaves only the hex
// reading, which is why 0298 misses 0000012A.
TEST(SerialFits, TheTextAsListShowsItInEitherCaseOrTheNumberTheMessagesShow) {
  const struct {
    const char* serial;
    // 1000000012A ends in the eight digits of 0000012A: a parse that dropped the overflowing bits
    // would match it.
    const char* wanted;
    bool fits;
  } cases[] = {
      {"0000012A", "0000012A", true},
      {"0000012A", "0000012a", true},
      {"0000012A", "12a", true},
      {"0000012A", "298", true},
      {"00000298", "298", true},
      {"00000298", "0298", true},
      {"0000012A", "0298", false},
      {"00000000", "0", true},
      {"FFFFFED6", "-298", true},
      {"0000012A", "-298", false},
      {"FFFFFFFF", "-1", true},
      {"FFFFFFFF", "4294967295", false},
      {"0000012A", "299", false},
      {"0000012A", "+298", false},
      {"0000012A", " 298", false},
      {"0000012A", "298x", false},
      {"0000012A", "0x12A", false},
      {"0000012A", "1000000012A", false},
      {"sim-1", "SIM-1", true},
      {"sim-1", "0", false},
      {"", "0", false},
      {"0000012A", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SerialFits(c.serial, c.wanted), c.fits) << c.serial << " / " << c.wanted;
}

}  // namespace
}  // namespace tvx::cli
