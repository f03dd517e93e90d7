/*
 * Feeds Intel HEX texts to CheckHexText and judges what comes back: an error text for a file that
 * must be refused, a summary for a good one. Refusals run from a table, while the summaries of
 * good files go on to RangeText and OutsideWindow. The texts are built in memory, so no file is
 * read.
 */
#include <gtest/gtest.h>

#include "cli/HexCheck.h"

namespace tvx::cli {
namespace {

// Type 01 without data; 0x01 + 0xFF is 0x100, whose low byte is zero as the checksum demands.
constexpr char kEnd[] = ":00000001FF\n";

// The count, overlap and type cases carry checksums that add up, so the checksum test cannot be
// what refuses them: 05+01+02+03+04 is 0x0F, and F1 makes it 0x100.
TEST(HexCheck, RefusesWhatIsNoCompleteFirmwareFile) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // part of the error
  } cases[] = {
      {"web page", "<!DOCTYPE html>\n<html></html>\n", "Zeile 1"},
      {"no end record", ":0400000001020304F2\n", "Dateiende-Satz fehlt"},
      {"empty file", "", "Dateiende-Satz fehlt"},
      {"end only", kEnd, "keine Daten"},
      // Found by fuzzing: a file whose only data record is empty would have erased the station.
      {"empty data records only", std::string(":0000000000\n:00001000F0\n") + kEnd, "keine Daten"},
      {"bad checksum", std::string(":0400000001020304F3\n") + kEnd, "Prüfsumme"},
      {"count does not fit", std::string(":0500000001020304F1\n") + kEnd, "Byteanzahl"},
      {"no hex digit", std::string(":04000000010203G4F2\n") + kEnd, "Hexadezimal"},
      {"cut line", std::string(":04000000010\n") + kEnd, "unvollständig"},
      {"line after the end", std::string(":0400000001020304F2\n") + kEnd + ":00000001FF\n",
       "Nach dem Dateiende"},
      {"overlap", std::string(":0400000001020304F2\n:020002000506F1\n") + kEnd, "dieselben"},
      {"unknown type", std::string(":0400000001020304F2\n:00000009F7\n") + kEnd, "Satztyp"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(CheckHexText(c.text, error)) << c.name;
    // Being refused is not enough: the message shows that the intended check did it.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(HexCheck, MergesTheRangesOfAGoodFileAcrossAddressRecords) {
  // Two adjacent records, then a record in the next 64 KiB segment; CRLF line ends.
  const std::string text =
      ":020000044000BA\r\n"
      ":048000000102030472\r\n"
      ":0280040005066F\r\n"
      ":020000044001B9\r\n"
      ":01000000AA55\r\n"
      "\r\n" +
      std::string(kEnd);
  std::string error;
  const auto summary = CheckHexText(text, error);
  ASSERT_TRUE(summary) << error;
  // 0x40008000 to 03 and 04 to 05 join; the single byte at 0x40010000 stays apart.
  ASSERT_EQ(summary->ranges.size(), 2u);
  EXPECT_EQ(RangeText(summary->ranges[0]), "0x40008000-0x40008005");
  EXPECT_EQ(RangeText(summary->ranges[1]), "0x40010000-0x40010000");
  EXPECT_EQ(summary->dataBytes, 7u);
  EXPECT_FALSE(OutsideWindow(*summary, 0x40008000, 0x10000));
  // This window ends just before 0x40010000, so the last byte falls out.
  EXPECT_TRUE(OutsideWindow(*summary, 0x40008000, 0x8000));
  EXPECT_TRUE(OutsideWindow(*summary, 0x40008001, 0x10000));
}

TEST(HexCheck, DataUpToTheLastAddressIsOutsideAnyWindowBelowIt) {
  // 16 bytes at 0xFFFFFFF0: their end is 2^32, which a 32-bit end would wrap to 0.
  const std::string text =
      std::string(":02000004FFFFFC\n") + ":10FFF000000102030405060708090A0B0C0D0E0F89\n" + kEnd;
  std::string error;
  const auto summary = CheckHexText(text, error);
  ASSERT_TRUE(summary) << error;
  EXPECT_EQ(RangeText(summary->ranges[0]), "0xFFFFFFF0-0xFFFFFFFF");
  EXPECT_TRUE(OutsideWindow(*summary, 0x40008000, 0x21000));
  // 0xFFFFF000 + 0x1000 is exactly 2^32, so the last address still lies inside.
  EXPECT_FALSE(OutsideWindow(*summary, 0xFFFFF000, 0x1000));
}

}  // namespace
}  // namespace tvx::cli
