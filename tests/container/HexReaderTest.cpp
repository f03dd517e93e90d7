// The two readings of Intel HEX against each other, and the writer against the strict one.
#include <gtest/gtest.h>

#include <algorithm>

#include "container/HexReader.h"
#include "container/HexWriter.h"

namespace tvx::container {
namespace {

// Joins the ranges with single spaces, so that one string comparison covers their number, order
// and limits.
std::string RangesText(const HexSummary& summary) {
  std::string text;
  for (const AddressRange& range : summary.ranges)
    text += (text.empty() ? "" : " ") + RangeText(range);
  return text;
}

// Each text is read four times: into a window and as a summary, strictly and leniently. Comparing
// the modes alone would miss a mistake they share, so the expected ranges are written out as well.
TEST(HexReader, BothModesFillAWellFormedFileAlike) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t base;
    // The window is chosen to hold all data of its case; the count of named bytes below relies on
    // that. In the last case 0x4000FFF0 + 0x40 ends at 0x40010030, past the last data byte at
    // 0x40010027.
    uint32_t size;
    // Absolute addresses in ascending order, whatever the order of the records. A segment address
    // counts in units of 16 bytes: 0x1000 gives 0x10000, and offset 4 makes 0x00010004.
    const char* ranges;
  } cases[] = {
      {"CRLF, a blank line, trailing blanks, 0xFF data",
       ":020000044000BA\r\n:04800000DEADBEEF44\r\n\r\n:02800400FFFF7C \t\r\n:00000001FF\r\n",
       0x40008000, 0x10, "0x40008000-0x40008005"},
      {"lower-case digits and an empty data record outside the window",
       ":020000044000ba\n:03800800ff00ff77\n:0080100070\n:00000001ff\n", 0x40008000, 0x10,
       "0x40008008-0x4000800A"},
      {"segment address and start records",
       ":020000021000EC\n:0400000300001000E9\n:0400000500010000F6\n:02000400AABB95\n:00000001FF\n",
       0x10000, 0x10, "0x00010004-0x00010005"},
      {"out of order, 32 bytes, across a 64 KiB segment, no last line end",
       ":020000044001B9\n"
       ":20000800202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3FE8\n"
       ":020000044000BA\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF",
       0x4000FFF0, 0x40, "0x4000FFF8-0x40010027"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto strict = ReadHexWindow(c.text, HexMode::kStrict, c.base, c.size, error);
    ASSERT_TRUE(strict) << c.name << ": " << error;
    const auto lenient = ReadHexWindow(c.text, HexMode::kLenient, c.base, c.size, error);
    ASSERT_TRUE(lenient) << c.name << ": " << error;
    EXPECT_EQ(strict->bytes, lenient->bytes) << c.name;
    // Equal bytes are not enough: named tells which of them a record gave, and that must agree
    // too, for 0xFF data as for the rest.
    EXPECT_EQ(strict->named, lenient->named) << c.name;

    const auto strictSummary = ReadHexText(c.text, HexMode::kStrict, error);
    const auto lenientSummary = ReadHexText(c.text, HexMode::kLenient, error);
    ASSERT_TRUE(strictSummary && lenientSummary) << c.name << ": " << error;
    EXPECT_EQ(RangesText(*strictSummary), c.ranges) << c.name;
    EXPECT_EQ(RangesText(*lenientSummary), c.ranges) << c.name;
    EXPECT_EQ(lenientSummary->dataBytes, strictSummary->dataBytes) << c.name;
    // Ties the two kinds of reading together: in the first case 4 + 2 data bytes must give six
    // named positions and a dataBytes of 6.
    EXPECT_EQ(std::count(strict->named.begin(), strict->named.end(), true),
              strictSummary->dataBytes)
        << c.name;
  }
}

TEST(HexReader, TheStrictReadingNamesTheLineItRefuses) {
  const std::string end = ":00000001FF\n";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {":020000044000BA\n\n:04800000DEADBEEF45\n" + end,
       "Zeile 3: Die Prüfsumme des Satzes stimmt nicht."},
      {":0100000440BB\n" + end, "Zeile 1: Ein Adresssatz muss genau 2 Datenbytes haben."},
      {":020000044000BA\n  :04800000DEADBEEF44\n" + end,
       "Zeile 2: Das ist kein Satz einer Intel-HEX-Datei (kein ':' am Anfang)."},
      {":04800000DEADBEEF44\n" + end + end,
       "Zeile 3: Nach dem Dateiende-Satz folgen weitere Zeilen."},
      {":020000044000BA\n:0480000\n" + end, "Zeile 2: Der Satz ist unvollständig."},
      {":020000044000BA\n:05800000DEADBEEF43\n" + end,
       "Zeile 2: Die Länge des Satzes passt nicht zu seiner Byteanzahl."},
      {":020000044000BA\n:04800000DEADBEEG44\n" + end,
       "Zeile 2: Der Satz enthält Zeichen, die keine Hexadezimalziffern sind."},
      {":04800000DEADBEEF44\n:00000009F7\n" + end, "Zeile 2: Unbekannter Satztyp 9."},
      {":020000044000BA\n:048000000102030472\n:02800400FFFF7C\n:018002000578\n" + end,
       "Die Sätze in den Zeilen 2 und 4 beschreiben dieselben Adressen."},
      {":02000004FFFFFC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n" + end,
       "Zeile 2: Die Daten reichen über den 32-Bit-Adressraum hinaus."},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadHexText(c.text, HexMode::kStrict, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(HexWriter, SplitsAtEach64KiBSegmentAndReadsBackStrictly) {
  // From 0x4000FFF8 only 8 of the 20 bytes fit below 0x40010000; the other 12 need a new address
  // record and start at offset 0.
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  // A block of 0xFF must still get its record; the writer may not drop it as erased flash.
  const std::vector<uint8_t> erased{0xFF};
  const std::vector<uint8_t> next{0xEE};
  const HexData blocks[] = {
      {0x4000FFF8, data},
      {0x40020000, erased},
      {0x40020001, next},  // the same segment: no address record
  };
  const std::string text = WriteHexText(blocks);
  EXPECT_EQ(text,
            ":020000044000BA\n"
            ":08FFF8000001020304050607E5\n"
            ":020000044001B9\n"
            ":0C00000008090A0B0C0D0E0F1011121352\n"
            ":020000044002B8\n"
            ":01000000FF00\n"
            ":01000100EE10\n"
            ":00000001FF\n");

  std::string error;
  // The size reaches just past the last block: 0x40020001 lies 0x10009 behind the base, so 0x1000A
  // bytes are needed.
  const auto window = ReadHexWindow(text, HexMode::kStrict, 0x4000FFF8, 0x10000 + 10, error);
  ASSERT_TRUE(window) << error;
  EXPECT_TRUE(std::equal(data.begin(), data.end(), window->bytes.begin()));
  EXPECT_EQ(window->bytes[0x10008], 0xFF);
  EXPECT_TRUE(window->named[0x10008]);
  EXPECT_EQ(window->bytes[0x10009], 0xEE);
}

}  // namespace
}  // namespace tvx::container
