#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::platform::hidraw::testing {

// A sysfs and a device root in a fresh temporary directory, laid out the way the kernel does:
// class/hidraw/hidrawN links to devices/.../<HID node>/hidraw/hidrawN, whose "device" link
// leads back to the HID node.
class FakeSysfs {
 public:
  FakeSysfs();
  ~FakeSysfs();
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::filesystem::path SysRoot() const { return base_ / "sys"; }
  std::filesystem::path DevRoot() const { return base_ / "dev"; }
  // The back-end's lock files, of this tree alone.
  std::filesystem::path LockRoot() const { return base_ / "lock"; }
  // The root of etc/udev/rules.d, usr/lib/udev/rules.d and run/udev/data.
  std::filesystem::path SystemRoot() const { return base_ / "root"; }

  struct Usb {
    std::string port = "1-3.2";  // the USB device directory, bus and port chain
    unsigned interface = 0;
    uint16_t vendorId = 0x16D0;
    uint16_t productId = 0x0B47;
    unsigned counter = 5;  // the HID node's ".0005"
    std::string hidraw = "hidraw3";
    std::vector<uint8_t> descriptor;  // empty: no report_descriptor attribute
    std::string manufacturer = "Travonix\n";
    std::string product = "Zentrale TX-1\n";
    std::string serial = "TX1-000042\n";
  };
  // Returns the HID node directory.
  std::filesystem::path AddUsb(const Usb& device);

  // A HID node under devices/<parent>, e.g. "virtual/misc/uhid"; phys empty leaves HID_PHYS out.
  std::filesystem::path AddOther(const std::string& parent, uint16_t bus, uint16_t vendorId,
                                 uint16_t productId, unsigned counter, const std::string& hidraw,
                                 const std::string& phys);

  // A HID node named hidNode under parentDir whose uevent holds exactly the given text.
  std::filesystem::path AddHidNode(const std::filesystem::path& parentDir,
                                   const std::string& hidNode, const std::string& hidraw,
                                   const std::string& uevent);

  // The node and its HID node vanish, as on unplugging, and with them the USB device's
  // directory; the hidraw minor is free for the next device.
  void Remove(const std::string& hidraw);

  std::filesystem::path UsbDeviceDir(const std::string& port) const;
  static std::string HidNodeName(uint16_t bus, uint16_t vendorId, uint16_t productId,
                                 unsigned counter);
  static void Write(const std::filesystem::path& file, std::string_view contents);

 private:
  std::filesystem::path base_;
  std::map<std::string, std::filesystem::path> hidNodes_;
};

}  // namespace tvx::platform::hidraw::testing
