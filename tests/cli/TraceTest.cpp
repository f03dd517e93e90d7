#include <gtest/gtest.h>

#include <vector>

#include "cli/Trace.h"

namespace tvx::cli {
namespace {

TEST(Trace, AFrameIsAsLongAsItsLengthByteSaysAtMost64Bytes) {
  struct Case {
    std::vector<uint8_t> report;  // identifier byte first
    const char* text;
  } cases[] = {
      {{0, 2, 0x01, 0, 0}, "02 01"},
      {{0, 4, 0xAB, 0x0C, 0xFF, 0, 0}, "04 ab 0c ff"},
      {{0, 0, 0x01}, "00"},  // a length byte of 0 still shows itself
      {{0}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FrameText(c.report), c.text);
  std::vector<uint8_t> full(65, 0x11);
  full[1] = 0xFF;  // claims more than a report holds
  EXPECT_EQ(FrameText(full).size(), 64u * 3 - 1);
}

}  // namespace
}  // namespace tvx::cli
