// How a station's version and serial number are written for its owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "device/StationIdentity.h"

namespace tvx::device {
namespace {

TEST(VersionText, OneDigitOfTheMajorByteAndTwoOfTheMinorInUpperCase) {
  // 0x1F05 becomes F.05: the upper digit of the major byte is dropped, while the minor byte keeps
  // its leading zero.
  const std::vector<std::pair<uint16_t, const char*>> rows = {
      {0x010A, "1.0A"}, {0x0108, "1.08"}, {0x1F05, "F.05"}, {0x00FF, "0.FF"}, {0x0210, "2.10"}};
  for (const auto& [version, text] : rows) {
    EXPECT_EQ(VersionText(version), text) << std::hex << version;
  }
}

TEST(SerialNumberOf, HexTextOfOneToEightDigits) {
  // Refused text yields 0, with no partial value: 12G4 does not stop at 0x12. Case and leading
  // zeros don't matter, 0x12A being 256 + 32 + 10 = 298.
  struct Case {
    const char* text;
    // Signed, so eight F digits, all 32 bits set, read as -1.
    int number;
  } cases[] = {{"0000012A", 298}, {"12a", 298}, {"FFFFFFFF", -1}, {"", 0},
               {"123456789", 0},  {"12G4", 0},  {"$12", 0},       {" 12", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SerialNumberOf(c.text), c.number) << c.text;
}

}  // namespace
}  // namespace tvx::device
