/*
 * Checks the Intel HEX firmware built into the program, read as the raw FIRMWARE resource and
 * through string containers filled by ReloadRes and from MAINFORM. ParseRecord validates and
 * decodes single lines; CheckShape requires the records to follow on from one another and gathers
 * their data into one image, in which the tests then look for the version block and runs of 0xFF.
 * Resources have to be registered before a lookup: ResourceText does so itself, the ReloadRes test
 * does it first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/Container.h"
#include "container/FormData.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Resources.h"

namespace tvx::firmware {
namespace {

using container::TStringContainer;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

constexpr uint32_t kFlashBase = 0x40008000;

// Returns a view, not a copy, and it is not null-terminated: go by its size.
std::string_view ResourceText(std::string_view name) {
  RegisterCarriedResources();
  const auto data = platform::FindResource(name);
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Length byte and checksum are not kept, since ParseRecord has already checked them.
struct Record {
  uint8_t type = 0;
  uint16_t offset = 0;
  std::vector<uint8_t> data;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the generator writes upper case only
}

// Empty when the line is a well-formed record, else what is wrong with it.
std::string ParseRecord(const std::string& line, Record& record) {
  // The shortest record is the colon plus five bytes (length, two of offset, type, checksum), 11
  // characters. With whole bytes the length is always odd, which also keeps line[i + 1] below in
  // range.
  if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return "no record";
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < line.size(); i += 2) {
    const int high = HexDigit(line[i]);
    const int low = HexDigit(line[i + 1]);
    if (high < 0 || low < 0) return "not hexadecimal";
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  // The length byte counts data only, so the other five bytes are added.
  if (bytes.size() != bytes[0] + 5u) return "length byte disagrees";
  uint8_t sum = 0;
  for (const uint8_t byte : bytes)
    sum = static_cast<uint8_t>(sum + byte);
  // The checksum byte is part of the sum, which must be 0 modulo 256: for ":00000001FF", 0x01 +
  // 0xFF = 0x100, which leaves 0.
  if (sum != 0) return "checksum";
  record.offset = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
  record.type = bytes[3];
  record.data.assign(bytes.begin() + 4, bytes.end() - 1);
  return "";
}

// The shape the firmware is built with: extended linear address 0x4000, data records of 16
// bytes from the flash base without gap (with the next extended linear address exactly where
// the data crosses 64 KiB), start linear address, end of file. Gives the data bytes.
void CheckShape(const Lines& lines, size_t dataRecords, std::vector<uint8_t>& image) {
  // The four others are two extended linear addresses, the start address and the end of file, so
  // this count fits only data that crosses 64 KiB exactly once.
  EXPECT_EQ(lines.size(), dataRecords + 4);
  std::vector<Record> records(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string fault = ParseRecord(lines[i], records[i]);
    if (!fault.empty()) {
      FAIL() << "line " << i + 1 << ": " << fault << ": " << lines[i];
    }
  }
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().type, 4);
  EXPECT_EQ(records.front().data, (std::vector<uint8_t>{0x40, 0x00}));
  const Record& start = records[records.size() - 2];
  EXPECT_EQ(start.type, 5);
  EXPECT_EQ(start.data, (std::vector<uint8_t>{0x40, 0x00, 0x80, 0x00}));
  EXPECT_EQ(lines.back(), ":00000001FF");

  // The first record was checked above, so the loop starts behind it with its value and stops
  // before the last two records.
  uint32_t upper = 0x4000;
  uint32_t next = kFlashBase;
  for (size_t i = 1; i + 2 < records.size(); ++i) {
    const Record& record = records[i];
    if (record.type == 4) {
      ASSERT_EQ(record.data.size(), 2u) << i;
      upper = static_cast<uint32_t>(record.data[0] << 8 | record.data[1]);
      // At the crossing next is 0x40010000: its low half is 0 and its high half, 0x4001, must be
      // what the record names.
      EXPECT_EQ(next & 0xFFFF, 0u) << "line " << i + 1 << ": not where the data crosses 64 KiB";
      EXPECT_EQ(upper, next >> 16) << i;
      continue;
    }
    ASSERT_EQ(record.type, 0) << "line " << i + 1;
    ASSERT_EQ(record.data.size(), 16u) << i;
    // Fatal, because after one gap every later address would be off too. The first data record
    // gives 0x4000 << 16 | 0x8000 = 0x40008000.
    ASSERT_EQ(upper << 16 | record.offset, next) << "line " << i + 1;
    image.insert(image.end(), record.data.begin(), record.data.end());
    next += 16;
  }
  // Holds only if the caller passed in an empty image.
  EXPECT_EQ(image.size(), dataRecords * 16);
}

// The block lies 0x100 bytes into the image, with the version low byte first: 0x0108 is stored as
// 08 01.
void ExpectInfoBlock(const std::vector<uint8_t>& image, uint32_t version) {
  ASSERT_GE(image.size(), 0x108u);
  const std::vector<uint8_t> info(image.begin() + 0x100, image.begin() + 0x108);
  EXPECT_EQ(info, (std::vector<uint8_t>{'T', 'V', 'X', 'F', static_cast<uint8_t>(version),
                                        static_cast<uint8_t>(version >> 8), 0, 0}));
}

// The last line needs its CR LF too. A lone LF does not split and stays inside its line, where the
// caller can find it.
Lines SplitCrLf(std::string_view text) {
  Lines lines;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find("\r\n", begin);
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "last line without CR LF";
      break;
    }
    lines.emplace_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

#ifdef TVX_CARRIES_DEFAULT_FIRMWARE
constexpr bool kDefaultFirmware = true;
#else
constexpr bool kDefaultFirmware = false;
#endif

TEST(CarriedFirmware, IsIntelHexOfTheFlashFrom0x40008000To0x4001EA0F) {
  if (!kDefaultFirmware) GTEST_SKIP() << "the build carries its own firmware file";
  const std::string_view text = ResourceText("FIRMWARE");
  const Lines lines = SplitCrLf(text);
  for (const std::string& line : lines)
    ASSERT_EQ(line.find('\n'), std::string::npos);
  std::vector<uint8_t> image;
  // A fatal failure inside CheckShape only leaves CheckShape; the macro ends the test as well, so
  // that no half-filled image is examined.
  ASSERT_NO_FATAL_FAILURE(CheckShape(lines, 5793, image));
  EXPECT_EQ(kFlashBase + image.size() - 1, 0x4001EA0Fu);
  ExpectInfoBlock(image, CarriedFirmwareVersion());

  // Erased-flash runs of the kinds a download has to skip correctly.
  size_t longest = 0;
  bool single = false;
  bool oddStart = false;
  bool acrossRecords = false;
  bool wholeRecord = false;
  for (size_t at = 0; at < image.size();) {
    if (image[at] != 0xFF) {
      ++at;
      continue;
    }
    const size_t end =
        static_cast<size_t>(std::find_if(image.begin() + static_cast<ptrdiff_t>(at), image.end(),
                                         [](uint8_t byte) { return byte != 0xFF; }) -
                            image.begin());
    const size_t length = end - at;
    longest = std::max(longest, length);
    single = single || length == 1;
    oddStart = oddStart || (length > 1 && at % 2 == 1);
    // Image offsets divisible by 16 are record boundaries, as CheckShape has shown. A run over
    // offsets 14 to 17 counts: records 0 and 1, length 4.
    acrossRecords = acrossRecords || (at / 16 != (end - 1) / 16 && length < 16);
    // Rounds the start up to a record boundary and asks whether 16 more bytes fit: a run from 5 up
    // to 40 gives 16 + 16 = 32, so it covers record 1 whole.
    wholeRecord = wholeRecord || (at + 15) / 16 * 16 + 16 <= end;
    at = end;
  }
  EXPECT_GT(longest, 54u);
  EXPECT_TRUE(single);
  EXPECT_TRUE(oddStart);
  EXPECT_TRUE(acrossRecords);
  EXPECT_TRUE(wholeRecord);
}

TEST(CarriedFirmware, ReloadResHoldsItsLinesScrambled) {
  RegisterCarriedResources();
  TStringContainer container;
  ASSERT_TRUE(container.ReloadRes("firmware", CarriedFirmwareVersion()));
  EXPECT_EQ(container.SoftwareVersion(), CarriedFirmwareVersion());
  EXPECT_THAT(container.GetLine(0), StartsWith(":02000004"));
  // A stored line takes two characters for each plain one, so 15 become 30.
  EXPECT_EQ(container.StoredLines()[0].size(), 2 * container.GetLine(0).size());
  // What follows is true of the default firmware only.
  if (!kDefaultFirmware) return;
  EXPECT_EQ(CarriedFirmwareVersion(), 266);
  // The 5793 data records and the four others.
  EXPECT_EQ(container.LineCount(), 5797);
}

TEST(CarriedFirmware, MainFormHoldsFirmware108InItsContainer) {
  TStringContainer container;
  std::string error;
  ASSERT_TRUE(container::ReadStringContainer(ResourceText("MAINFORM"), container, error)) << error;
  EXPECT_EQ(container.Name(), "FW_Travonix");
  EXPECT_EQ(container.SoftwareVersion(), 264);
  EXPECT_EQ(container.FileName(), "C:\\Projekte\\Travonix\\Firmware\\TVX_0108.hex");
  EXPECT_FALSE(container.UpdateOnOpen());
  EXPECT_TRUE(container.Secure());
  ASSERT_EQ(container.LineCount(), 4682);
  EXPECT_THAT(container.GetLine(0), StartsWith(":02000004"));

  Lines lines;
  for (int i = 0; i < container.LineCount(); ++i)
    lines.push_back(container.GetLine(i));
  std::vector<uint8_t> image;
  // 4678 records are 0x12460 bytes and end at 0x4001A45F, so here too 64 KiB is crossed once.
  ASSERT_NO_FATAL_FAILURE(CheckShape(lines, 4678, image));
  ExpectInfoBlock(image, 0x0108);
}

}  // namespace
}  // namespace tvx::firmware
