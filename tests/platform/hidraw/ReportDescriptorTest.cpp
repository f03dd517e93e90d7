/*
 * Feeds HID report descriptors to ParseReportDescriptor and checks the lengths it derives, or that
 * it refuses the input. A table covers the counting of bits per report, the state saved and
 * restored by Push and Pop, and malformed items. Two further tests cut the station's descriptor at
 * each byte inside its collection and try random bytes. Refusal is an empty optional, while a
 * descriptor that declares no reports is valid and has zero lengths.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/hidraw/ReportDescriptor.h"

namespace tvx::platform::hidraw {
namespace {

// The station: 64-byte input and output reports without identifiers.
const std::vector<uint8_t> kStation = {0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x09, 0x01,
                                       0x15, 0x00, 0x26, 0xff, 0x00, 0x95, 0x40, 0x75, 0x08,
                                       0x81, 0x02, 0x09, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
                                       0x95, 0x40, 0x75, 0x08, 0x91, 0x02, 0xc0};

// Takes a by value, so the shared kStation is copied and not extended.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lengths are in bytes and include one for the report identifier even when reports are not
// numbered: the station's 64 data bytes give 65. Zero means that there is no report of that kind.
struct Expected {
  uint16_t input;
  uint16_t output;
  uint16_t feature;
  bool numbered;
};

struct DescriptorCase {
  std::string name;
  std::vector<uint8_t> descriptor;
  std::optional<Expected> expected;  // nullopt: must be refused
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptorTest, GivesReportLengths) {
  const DescriptorCase& c = GetParam();
  const std::optional<ReportDescriptorInfo> info = ParseReportDescriptor(c.descriptor);
  // A refused descriptor has no lengths to compare, and reading them from an empty optional would
  // be undefined.
  if (!c.expected) {
    EXPECT_FALSE(info.has_value());
    return;
  }
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->caps.InputReportByteLength, c.expected->input);
  EXPECT_EQ(info->caps.OutputReportByteLength, c.expected->output);
  EXPECT_EQ(info->caps.FeatureReportByteLength, c.expected->feature);
  EXPECT_EQ(info->numberedReports, c.expected->numbered);
}

// Bits are summed per report and rounded up to bytes, then one byte is added for the identifier.
// PaddingCounts: 3 + 5 + 8 = 16 bits, 2 bytes, length 3. NumberedInputs: the longer report has 8
// bytes, length 9. PushPopRestoresSizes: 48 bits, 6 bytes, length 7. The result must fit 16 bits:
// LongestThatFits reaches 0xffff with 65534 data bytes, and anything longer is refused rather than
// wrapped. The last argument names each test after its row, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportDescriptorTest,
    ::testing::Values(
        DescriptorCase{"Station", kStation, Expected{65, 65, 0, false}},
        DescriptorCase{"Empty", {}, Expected{0, 0, 0, false}},
        // ID 1: 8 bytes in, ID 2: 3 bytes in; the longest counts.
        DescriptorCase{"NumberedInputs",
                       {0xa1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0x85, 0x02,
                        0x95, 0x03, 0x81, 0x02, 0xc0},
                       Expected{9, 0, 0, true}},
        // Bits of one ID add up across main items, also when another ID comes between.
        DescriptorCase{"NumberedInterleaved",
                       {0x75, 0x08, 0x95, 0x02, 0x85, 0x01, 0x81, 0x02, 0x85, 0x02, 0x81, 0x02,
                        0x85, 0x01, 0x81, 0x02},
                       Expected{5, 0, 0, true}},
        // 3 data bits, 5 constant padding bits, 8 data bits.
        DescriptorCase{"PaddingCounts",
                       {0xa1, 0x01, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01,
                        0x81, 0x03, 0x75, 0x08, 0x81, 0x02, 0xc0},
                       Expected{3, 0, 0, false}},
        DescriptorCase{
            "PartialByteRoundsUp", {0x75, 0x01, 0x95, 0x07, 0x81, 0x02}, Expected{2, 0, 0, false}},
        DescriptorCase{"FeatureOnly",
                       {0xa1, 0x01, 0x75, 0x08, 0x95, 0x10, 0xb1, 0x02, 0xc0},
                       Expected{0, 0, 17, false}},
        DescriptorCase{"ZeroCountDeclaresNothing",
                       {0x75, 0x08, 0x95, 0x00, 0x91, 0x02},
                       Expected{0, 0, 0, false}},
        // Inside Push: 16 bits; after Pop the saved 8x4 applies again: 48 bits.
        DescriptorCase{
            "PushPopRestoresSizes",
            {0x75, 0x08, 0x95, 0x04, 0xa4, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xb4, 0x81, 0x02},
            Expected{7, 0, 0, false}},
        // After Pop the bits go to ID 1 again: ID 1 has 2 bytes, ID 2 one.
        DescriptorCase{"PushPopRestoresReportId",
                       {0x75, 0x08, 0x95, 0x01, 0x85, 0x01, 0xa4, 0x85, 0x02, 0x81, 0x02, 0xb4,
                        0x81, 0x02, 0x81, 0x02},
                       Expected{3, 0, 0, true}},
        DescriptorCase{"LongItemSkipped", Concat({0xfe, 0x02, 0x10, 0x81, 0x02}, kStation),
                       Expected{65, 65, 0, false}},
        DescriptorCase{"FourByteData",
                       {0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x40, 0x00, 0x00, 0x00, 0x81, 0x02},
                       Expected{65, 0, 0, false}},
        DescriptorCase{"LongestThatFits",
                       {0x75, 0x08, 0x96, 0xfe, 0xff, 0x81, 0x02},
                       Expected{0xffff, 0, 0, false}},
        DescriptorCase{"TooLongForCaps", {0x75, 0x08, 0x96, 0xff, 0xff, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"ProductWouldOverflow",
                       {0x77, 0xff, 0xff, 0xff, 0xff, 0x97, 0xff, 0xff, 0xff, 0xff, 0x81, 0x02},
                       std::nullopt},
        DescriptorCase{
            "SumTooLong", {0x75, 0x08, 0x96, 0x00, 0x80, 0x81, 0x02, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"TruncatedData", {0xa1, 0x01, 0x26, 0xff}, std::nullopt},
        DescriptorCase{"TruncatedFourByteItem", {0x77, 0x08, 0x00}, std::nullopt},
        DescriptorCase{"TruncatedLongItem", {0xfe, 0x05, 0x10, 0x00}, std::nullopt},
        DescriptorCase{"LongItemHeaderCut", {0xfe, 0x05}, std::nullopt},
        DescriptorCase{"CollectionNotClosed", {0xa1, 0x01, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"EndWithoutCollection", Concat(kStation, {0xc0}), std::nullopt},
        DescriptorCase{
            "ReportIdZero", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"ReportIdTooLarge", {0x86, 0x00, 0x01}, std::nullopt},
        DescriptorCase{"PopWithoutPush", {0xb4}, std::nullopt}),
    [](const auto& testInfo) { return testInfo.param.name; });

// A collection still open at the end is enough for refusal, whatever else the cut leaves, so all
// lengths from 7 to 33 must fail. Shorter cuts are left out: before the collection opens, a cut
// between two items leaves nothing unclosed, and even an empty descriptor is accepted.
TEST(ReportDescriptor, EveryCutInsideTheCollectionIsRefused) {
  // The collection opens with the item ending at byte 7 and closes with the last byte.
  for (size_t length = 7; length < kStation.size(); ++length) {
    // A view into kStation without a copy. It never reaches the last byte, which would close the
    // collection and make the descriptor valid.
    const std::span<const uint8_t> cut(kStation.data(), length);
    EXPECT_FALSE(ParseReportDescriptor(cut).has_value()) << "cut after " << length << " bytes";
  }
}

TEST(ReportDescriptor, RandomBytesGiveSaneLengthsOrNothing) {
  // The fixed seed gives the same inputs at every run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(0, 64);
  for (int round = 0; round < 20000; ++round) {
    // The length may be 0, which gives the empty descriptor.
    std::vector<uint8_t> descriptor(length(random));
    for (uint8_t& b : descriptor)
      b = static_cast<uint8_t>(byte(random));
    const std::optional<ReportDescriptorInfo> info = ParseReportDescriptor(descriptor);
    // Refusing is a fair answer to random bytes; only lengths that were given are checked.
    if (!info) continue;
    // A report that exists holds its identifier byte and at least one byte of data.
    for (const uint16_t reportLength :
         {info->caps.InputReportByteLength, info->caps.OutputReportByteLength,
          info->caps.FeatureReportByteLength}) {
      EXPECT_NE(reportLength, 1);
    }
  }
}

}  // namespace
}  // namespace tvx::platform::hidraw
