// The attributes a sysfs scan reads: a HID node's uevent and the USB device's strings, given
// by the input, read through the scan as it runs on a real system.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "platform/hidraw/SysfsHid.h"
#include "support/FakeSysfs.h"

namespace {

using namespace tvx::platform;
using hidraw::testing::FakeSysfs;

struct Tree {
  FakeSysfs sysfs;
  std::filesystem::path hidNode = sysfs.AddUsb({});
  std::filesystem::path usbDevice = sysfs.UsbDeviceDir(FakeSysfs::Usb{}.port);
};

// UTF-16 code units of a UTF-8 text that TruncateUtf16 gave.
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // a character starts
    if ((c & 0xF8) == 0xF0) ++units;  // beyond the basic plane: a surrogate pair
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  tvx::fuzz::FuzzInput in(data, size);
  const size_t units = in.Byte() % 100;
  FakeSysfs::Write(tree.hidNode / "uevent", in.Text());
  FakeSysfs::Write(tree.usbDevice / "manufacturer", in.Text());
  FakeSysfs::Write(tree.usbDevice / "product", in.Text());
  FakeSysfs::Write(tree.usbDevice / "serial", in.Text());
  const std::string_view rest = in.RestText();

  for (const hidraw::HidrawEntry& entry : hidraw::ScanHidraw(tree.sysfs.SysRoot())) {
    if (entry.path.empty()) std::abort();
    for (const HidString which :
         {HidString::kManufacturer, HidString::kProduct, HidString::kSerialNumber}) {
      std::string text;
      if (hidraw::ReadUsbString(entry.usbDeviceDir, which, text) &&
          Utf16Units(text) > hidraw::kMaxStringUnits) {
        std::abort();
      }
    }
  }
  (void)hidraw::ParseHidId(rest);
  if (Utf16Units(hidraw::TruncateUtf16(rest, units)) > units) std::abort();
  return 0;
}
