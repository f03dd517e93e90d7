/*
 * Holds CheckHexText to refusing text that is no complete firmware file and to summing up a good
 * one as merged address ranges and a byte count. Refusals are checked through the error message,
 * good files through the summary, which also goes to OutsideWindow and FirstInside. Both take a
 * base and a size and are probed at the exact edges, where a slip of one byte would show.
 */
#include <gtest/gtest.h>

#include "container/HexReader.h"

namespace tvx::container {
namespace {

constexpr char kEnd[] = ":00000001FF\n";

// A record's bytes, checksum included, add up to 0 modulo 256: 04+01+02+03+04 is 0E, hence F2, and
// F3 is wrong. The record with the wrong count carries F1, which fits 05, so only its length is at
// fault.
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
    // A refusal for the wrong reason would pass the check above; the message ties it to the case.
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
  // The first record covers 0x40008000 to 0x40008003 and the second goes on at 0x40008004, so they
  // form one range.
  ASSERT_EQ(summary->ranges.size(), 2u);
  EXPECT_EQ(RangeText(summary->ranges[0]), "0x40008000-0x40008005");
  EXPECT_EQ(RangeText(summary->ranges[1]), "0x40010000-0x40010000");
  EXPECT_EQ(summary->dataBytes, 7u);
  // The window's end is exclusive: 0x40008000 + 0x8000 is 0x40010000, just where the last data
  // byte lies, so the second window misses it. The third starts one byte too late.
  EXPECT_FALSE(OutsideWindow(*summary, 0x40008000, 0x10000));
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
  // This window ends at 2^32 as well, so its end must not wrap either, or data that fits would
  // count as outside.
  EXPECT_FALSE(OutsideWindow(*summary, 0xFFFFF000, 0x1000));
}

TEST(HexCheck, FirstInsideNamesOnlyTheBytesWithinTheArea) {
  // 0x40027FFE-0x40028001, then 0x40028010-0x4002801F.
  const std::string text = std::string(":020000044002B8\n") + ":047FFE000102030475\n" +
                           ":108010000000000000000000000000000000000060\n" + kEnd;
  std::string error;
  const auto summary = CheckHexText(text, error);
  ASSERT_TRUE(summary) << error;
  struct Case {
    uint32_t base;
    // The area stops before base + size: from 0x40028002, 0x0E bytes end at 0x4002800F, and 0x0F
    // bytes take in the first byte of the second range.
    uint32_t size;
    const char* inside;  // nullptr: none
  } cases[] = {
      {0x40028000, 0x1000, "0x40028000-0x40028001"},  // the part of a range that reaches in
      {0x40028002, 0x0E, nullptr},                    // between the ranges
      {0x40028002, 0x0F, "0x40028010-0x40028010"},
      {0x40020000, 0x7FFE, nullptr},  // ends where the data begins
      {0x40028020, 0x1000, nullptr},
  };
  for (const auto& c : cases) {
    const auto inside = FirstInside(*summary, c.base, c.size);
    EXPECT_EQ(inside ? RangeText(*inside) : std::string("none"),
              c.inside ? std::string(c.inside) : std::string("none"))
        << std::hex << c.base << " " << c.size;
  }
}

}  // namespace
}  // namespace tvx::container
