/*
 * Runs UsbGadget::Create against a temporary folder and reads back the files and the link it
 * leaves there. The report descriptor it wrote is then fed to the hidraw parser, so both sides
 * must agree on the report sizes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hidraw/ReportDescriptor.h"
#include "sim/gadget/UsbGadget.h"

namespace tvx::sim::gadget {
namespace {

namespace fs = std::filesystem;

// Binary mode matters for the report descriptor, whose bytes must arrive unchanged. A file that
// cannot be opened reads as empty text, so a comparison with the expected value fails.
std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// configfs stands in as a plain folder: what the gadget writes there is what the kernel gets.
class UsbGadgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tvx-configfs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, so pattern holds the real folder name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "usb_gadget");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

// Create gets the folder that contains usb_gadget, not usb_gadget itself.
TEST_F(UsbGadgetTest, DescribesTheStationAsTheHostSeesIt) {
  std::string error;
  UsbGadget gadget;
  ASSERT_TRUE(gadget.Create(root, "station", "dummy_udc.0", error)) << error;
  const fs::path dir = root / "usb_gadget" / "station";
  EXPECT_EQ(Contents(dir / "idVendor"), "0x16d0");
  EXPECT_EQ(Contents(dir / "idProduct"), "0x0b47");
  const fs::path function = dir / "functions" / "hid.station";
  EXPECT_EQ(Contents(function / "report_length"), "64");
  // read_symlink returns the stored target without resolving it, so the link must hold exactly
  // this full path.
  EXPECT_EQ(fs::read_symlink(dir / "configs" / "c.1" / "hid.station"), function);

  // The host's own parser reads 64-byte reports each way without identifiers: 65 bytes with
  // the identifier byte the back-end puts in front.
  const std::string descriptor = Contents(function / "report_desc");
  const std::vector<uint8_t> bytes(descriptor.begin(), descriptor.end());
  const auto info = platform::hidraw::ParseReportDescriptor(bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->caps.InputReportByteLength, 65);
  EXPECT_EQ(info->caps.OutputReportByteLength, 65);
  EXPECT_FALSE(info->numberedReports);
}

TEST_F(UsbGadgetTest, AConfigfsThatIsNotThereIsAnErrorNamingThePlace) {
  UsbGadget gadget;
  std::string error;
  // Nothing makes the "missing" folder, so Create has to fail.
  EXPECT_FALSE(gadget.Create(root / "missing", "station", "dummy_udc.0", error));
  EXPECT_NE(error.find((root / "missing").string()), std::string::npos) << error;
}

}  // namespace
}  // namespace tvx::sim::gadget
