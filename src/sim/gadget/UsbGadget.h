#pragma once

#include <filesystem>
#include <string>

#include "sim/SimBus.h"

namespace tvx::sim::gadget {

// One station's USB device in the kernel's configfs: vendor and product identifiers, a HID
// function with the station's report descriptor, bound to one device controller while the
// station is on the bus.
class UsbGadget {
 public:
  // Makes the gadget's folders under configfsRoot (usb_gadget/NAME); false with the reason in
  // error. The controller is the UDC name it binds to ("dummy_udc.0").
  bool Create(const std::filesystem::path& configfsRoot, const std::string& name,
              std::string controller, std::string& error);
  // Takes the gadget apart: unbinds it and removes its folders.
  ~UsbGadget();

  // Sets the strings and binds: the host sees the device arrive. The station's side of its
  // reports is then the returned node (/dev/hidgN).
  bool Bind(const UsbIdentity& identity, std::filesystem::path& hidNode, std::string& error);
  // The host sees the device leave.
  void Unbind();

 private:
  void Remove();

  std::filesystem::path root_;
  std::filesystem::path function_;
  std::string controller_;
  bool made_ = false;
};

// The device node of the HID function whose configfs folder this is, found by its number.
std::filesystem::path HidgNode(const std::filesystem::path& functionDir, std::string& error);

}  // namespace tvx::sim::gadget
