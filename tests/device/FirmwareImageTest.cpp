// Intel HEX lines into a flash image.
#include <gtest/gtest.h>

#include "container/Container.h"
#include "device/FirmwareImage.h"
#include "device/HexText.h"

namespace tvx::device {
namespace {

constexpr uint32_t kBase = 0x40008000;

struct Built {
  std::optional<TFirmwareImage> image;
  std::string error;
};

// From a file, and from the same text in memory: both must build the same.
Built Build(const std::string& text, uint32_t window = 0x40) {
  HexFile file(text);
  Built b;
  b.error = "vorher";
  b.image = BuildFirmwareEx(kBase, window, file.Path(), nullptr, b.error);
  Built fromText;
  fromText.error = "vorher";
  fromText.image = BuildFirmwareEx(kBase, window, std::string_view(text), fromText.error);
  EXPECT_EQ(fromText.image, b.image) << text;
  EXPECT_EQ(fromText.error, b.error) << text;
  return b;
}

const std::string kLinear4000 = Record(0, 4, {0x40, 0x00});
const std::vector<uint8_t> kSixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(BuildFirmwareEx, PlacesDataRecordsAndLeavesTheRestErased) {
  const Built b = Build(kLinear4000 + Record(0x8000, 0, kSixteen) + ":00000001FF\r\n");
  ASSERT_TRUE(b.image);
  EXPECT_EQ(b.error, "");
  ASSERT_EQ(b.image->size(), 0x40u);
  EXPECT_EQ(TFirmwareImage(b.image->begin(), b.image->begin() + 16), kSixteen);
  EXPECT_EQ(TFirmwareImage(b.image->begin() + 16, b.image->end()), TFirmwareImage(0x30, 0xFF));
}

TEST(BuildFirmwareEx, LinesThatAreNoRecordsAreSkippedAndNothingStopsAtEndOfFile) {
  const std::string text = "\r\n   " + Record(0x8000, 0, {9}) + "; comment\n" + kLinear4000 +
                           ":00000001FF\n" + Record(0x8010, 0, {0xAB}) +
                           // a wrong checksum and lower-case digits
                           ":01802000cd00\n";
  const Built b = Build(text);
  ASSERT_TRUE(b.image);
  EXPECT_EQ((*b.image)[0], 0xFF);  // the indented record was skipped
  EXPECT_EQ((*b.image)[0x10], 0xAB);
  EXPECT_EQ((*b.image)[0x20], 0xCD);
}

TEST(BuildFirmwareEx, ExtendedAddressRecords) {
  struct Case {
    std::string base;  // the record that sets the extended base
    uint16_t offset;
    bool inside;
  } cases[] = {
      {Record(0, 2, {0x10, 0x00}), 0x0000, false},               // 0x10000
      {Record(0, 4, {0x40, 0x00}), 0x8000, true},                // 0x40000000
      {Record(0, 2, {0x00, 0x00}) + kLinear4000, 0x8030, true},  // the last one counts
  };
  for (const auto& c : cases) {
    const Built b = Build(c.base + Record(c.offset, 0, {0x77}));
    EXPECT_EQ(b.image.has_value(), c.inside) << c.offset << " " << b.error;
  }
}

TEST(BuildFirmwareEx, TheWindowsEdges) {
  struct Case {
    uint16_t offset;
    size_t count;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {0x8030, 16, nullptr},  // its last byte is the window's last
      {0x8031, 16, "Die Adresse 0x00000031 liegt ausserhalb des Flashbereichs"},
      {0x7FF0, 16, "Die Adresse 0xFFFFFFF0 liegt ausserhalb des Flashbereichs"},
      // An empty record writes nothing, wherever it stands; the strict check passes it too.
      {0x0000, 0, nullptr},
  };
  for (const auto& c : cases) {
    const Built b = Build(kLinear4000 + Record(c.offset, 0, std::vector<uint8_t>(c.count, 1)) +
                          Record(0x8000, 0, {2}));
    if (c.error == nullptr) {
      ASSERT_TRUE(b.image) << b.error;
      EXPECT_EQ(b.image->back(), c.count > 0 ? 1 : 0xFF);
    } else {
      EXPECT_FALSE(b.image);
      EXPECT_EQ(b.error, c.error);
    }
  }
}

TEST(BuildFirmwareEx, RecordsOfMoreThan16BytesAreTakenWhole) {
  std::vector<uint8_t> data(32);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(0x80 + i);
  const Built b = Build(kLinear4000 + Record(0x8008, 0, data));
  ASSERT_TRUE(b.image) << b.error;
  EXPECT_EQ(TFirmwareImage(b.image->begin() + 8, b.image->begin() + 40), data);
}

TEST(BuildFirmwareEx, NamesTheBytesItsRecordsSetAlsoThoseOf0xFF) {
  const std::string text =
      kLinear4000 + Record(0x8004, 0, {0xFF, 0x00, 0xFF}) + Record(0x8010, 0, {}) + ":00000001FF\n";
  TNamedBytes named = {true};  // whatever it held goes
  std::string error;
  const auto image = BuildFirmwareEx(kBase, 0x40, std::string_view(text), error, &named);
  ASSERT_TRUE(image) << error;
  TNamedBytes expected(0x40, false);
  expected[4] = expected[5] = expected[6] = true;
  EXPECT_EQ(named, expected);
  // A failed build names nothing.
  const std::string outside = kLinear4000 + Record(0x8004, 0, {1}) + Record(0x8040, 0, {2});
  EXPECT_FALSE(BuildFirmwareEx(kBase, 0x40, std::string_view(outside), error, &named));
  EXPECT_TRUE(named.empty());
}

TEST(BuildFirmwareEx, MalformedFieldsFailTheWholeBuild) {
  for (const std::string bad : {":0G800000", ":", ":10", ":0180000", ":02800000AB"}) {
    const Built b = Build(kLinear4000 + Record(0x8000, 0, kSixteen) + bad + "\n");
    EXPECT_FALSE(b.image) << bad;
    EXPECT_EQ(b.error, "Allgemeine Zugriffsverletzung") << bad;
  }
  // A field cut short by the end of the line is read from what remains.
  const Built cut = Build(kLinear4000 + ":01800000A\n");
  ASSERT_TRUE(cut.image) << cut.error;
  EXPECT_EQ((*cut.image)[0], 0x0A);
}

TEST(BuildFirmwareEx, InputChoiceAndItsMessages) {
  container::TStringContainer lines;
  std::string error = "vorher";
  EXPECT_FALSE(BuildFirmwareEx(kBase, 0x40, "/nicht/da.hex", &lines, error));
  EXPECT_EQ(error, "Die Datei /nicht/da.hex wurde nicht gefunden!");
  // A folder is there, but no file: said as what it is.
  const std::string folder = ::testing::TempDir();
  EXPECT_FALSE(BuildFirmwareEx(kBase, 0x40, folder, nullptr, error));
  EXPECT_EQ(error, "Die Datei " + folder + " ist ein Ordner!");
  EXPECT_FALSE(BuildFirmwareEx(kBase, 0x40, "", nullptr, error));
  EXPECT_EQ(error, "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=, SC=0x00000000)!");
  // A window of 0 gives no image and no message.
  EXPECT_FALSE(BuildFirmwareEx(kBase, 0, "", &lines, error));
  EXPECT_EQ(error, "");
  // An empty container: all erased.
  const auto empty = BuildFirmwareEx(kBase, 0x40, "", &lines, error);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TFirmwareImage(0x40, 0xFF));
  // From the container's plain lines, which it holds scrambled.
  lines.AddLine(kLinear4000.substr(0, kLinear4000.size() - 2));
  lines.AddLine(":01800400EE8D");
  const auto fromContainer = BuildFirmwareEx(kBase, 0x40, "", &lines, error);
  ASSERT_TRUE(fromContainer) << error;
  EXPECT_EQ((*fromContainer)[4], 0xEE);
}

}  // namespace
}  // namespace tvx::device
