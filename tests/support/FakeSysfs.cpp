/*
 * Builds a throwaway device tree on disk that mimics what the kernel shows for hidraw devices.
 * AddUsb and AddOther work out the directory, node name and uevent text, and both end in
 * AddHidNode, which creates the files and links and records the node under its hidraw name. Remove
 * uses that record to find what to delete. The temporary directory belongs to the object and goes
 * away with it.
 */
#include "support/FakeSysfs.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tvx::platform::hidraw::testing {

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs() {
  std::string pattern = (fs::temp_directory_path() / "tvx-sysfs-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why base_ is taken from pattern only
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_ = pattern;
  fs::create_directories(SysRoot() / "class" / "hidraw");
  fs::create_directories(DevRoot());
  fs::create_directories(LockRoot());
  fs::create_directories(SystemRoot());
}

FakeSysfs::~FakeSysfs() {
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(base_, ec);
}

fs::path FakeSysfs::UsbDeviceDir(const std::string& port) const {
  // "1-3.2" lives in usb1/1-3/1-3.2.
  const size_t dash = port.find('-');
  fs::path dir = SysRoot() / "devices/pci0000:00/0000:00:14.0" / ("usb" + port.substr(0, dash));
  // Each pass adds the port name up to the next dot. For "1-3.2" the first dot is at 3, giving
  // "1-3"; then none is found, substr takes the whole name, "1-3.2" is added and the loop ends.
  for (size_t end = port.find('.', dash);; end = port.find('.', end + 1)) {
    dir /= port.substr(0, end);
    if (end == std::string::npos) break;
  }
  return dir;
}

std::string FakeSysfs::HidNodeName(uint16_t bus, uint16_t vendorId, uint16_t productId,
                                   unsigned counter) {
  char name[32];
  // Bus 3, vendor 16D0, product 0B47 and counter 5 give "0003:16D0:0B47.0005".
  std::snprintf(name, sizeof name, "%04X:%04X:%04X.%04X", bus, vendorId, productId, counter);
  return name;
}

fs::path FakeSysfs::AddUsb(const Usb& device) {
  const fs::path usbDir = UsbDeviceDir(device.port);
  fs::create_directories(usbDir);
  Write(usbDir / "manufacturer", device.manufacturer);
  Write(usbDir / "product", device.product);
  Write(usbDir / "serial", device.serial);
  const fs::path interfaceDir = usbDir / (device.port + ":1." + std::to_string(device.interface));
  // As the kernel fills it in: the name from the manufacturer and product strings, the unique
  // id from the serial-number string.
  const auto line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  char id[64];
  std::snprintf(id, sizeof id, "HID_ID=0003:%08X:%08X\n", device.vendorId, device.productId);
  char alias[80];
  std::snprintf(alias, sizeof alias, "MODALIAS=hid:b0003g0001v%08Xp%08X\n", device.vendorId,
                device.productId);
  // The strings end in a newline as sysfs attributes do, so line() cuts them there to keep each
  // uevent entry on one line. HID_PHYS takes the port without its bus: "1-3.2" on interface 0
  // gives "usb-0000:00:14.0-3.2/input0".
  const std::string uevent =
      "DRIVER=hid-generic\n" + std::string(id) + "HID_NAME=" + line(device.manufacturer) + " " +
      line(device.product) + "\nHID_PHYS=usb-0000:00:14.0-" +
      device.port.substr(device.port.find('-') + 1) + "/input" + std::to_string(device.interface) +
      "\nHID_UNIQ=" + line(device.serial) + "\n" + alias;
  const fs::path hidDir =
      AddHidNode(interfaceDir, HidNodeName(3, device.vendorId, device.productId, device.counter),
                 device.hidraw, uevent);
  if (!device.descriptor.empty()) {
    // The view is given its size, so zero bytes in the descriptor do not cut it short.
    Write(hidDir / "report_descriptor",
          std::string_view(reinterpret_cast<const char*>(device.descriptor.data()),
                           device.descriptor.size()));
  }
  return hidDir;
}

fs::path FakeSysfs::AddOther(const std::string& parent, uint16_t bus, uint16_t vendorId,
                             uint16_t productId, unsigned counter, const std::string& hidraw,
                             const std::string& phys) {
  char id[64];
  std::snprintf(id, sizeof id, "HID_ID=%04X:%08X:%08X\n", bus, vendorId, productId);
  std::string uevent = std::string(id) + "HID_NAME=Other\n";
  if (!phys.empty()) uevent += "HID_PHYS=" + phys + "\n";
  return AddHidNode(SysRoot() / "devices" / parent, HidNodeName(bus, vendorId, productId, counter),
                    hidraw, uevent);
}

fs::path FakeSysfs::AddHidNode(const fs::path& parentDir, const std::string& hidNode,
                               const std::string& hidraw, const std::string& uevent) {
  const fs::path hidDir = parentDir / hidNode;
  const fs::path hidrawDir = hidDir / "hidraw" / hidraw;
  fs::create_directories(hidrawDir);
  Write(hidDir / "uevent", uevent);
  Write(hidrawDir / "dev", "242:3\n");
  // A relative link is resolved from the directory it lies in, so two steps up from hidraw/hidrawN
  // is the HID node.
  fs::create_directory_symlink("../..", hidrawDir / "device");
  const fs::path classDir = SysRoot() / "class" / "hidraw";
  // Throws if the class link already exists, so a hidraw name can be used again only after Remove.
  fs::create_directory_symlink(fs::relative(hidrawDir, classDir), classDir / hidraw);
  hidNodes_[hidraw] = hidDir;
  return hidDir;
}

void FakeSysfs::Remove(const std::string& hidraw) {
  // Deletes the link itself, not what it points to.
  fs::remove(SysRoot() / "class" / "hidraw" / hidraw);
  const auto it = hidNodes_.find(hidraw);
  if (it == hidNodes_.end()) return;
  // A device that leaves the bus takes its USB device directory along; the kernel makes a new
  // one of the same name when it comes back.
  const fs::path interfaceDir = it->second.parent_path();
  const fs::path usbDir = interfaceDir.parent_path();
  // AddUsb names the interface directory after its device, "1-3.2:1.0" inside "1-3.2", and that
  // prefix marks a USB node. For a parent such as "virtual/misc/uhid" it does not match, and only
  // the HID node is deleted.
  if (interfaceDir.filename().string().starts_with(usbDir.filename().string() + ":")) {
    fs::remove_all(usbDir);
  } else {
    fs::remove_all(it->second);
  }
  hidNodes_.erase(it);
}

// Replaces earlier contents. The parent directory must exist, because opening the stream does not
// create it and the failure ends in the exception below.
void FakeSysfs::Write(const fs::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tvx::platform::hidraw::testing
