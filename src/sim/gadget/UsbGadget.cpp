/*
 * Presents a simulated station to the kernel as a USB HID gadget by writing to configfs. Create
 * lays out the folder tree and the attributes that stay the same for every station, and has to
 * succeed before Bind. Bind then writes one station's identity strings, attaches the gadget to the
 * controller and yields the device node through which reports pass. Unbind detaches it but keeps
 * the tree, so the next Bind can use other strings.
 */
#include "sim/gadget/UsbGadget.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/SystemError.h"
#include "sim/Protocol.h"
#include "sim/gadget/StationDescriptor.h"

namespace tvx::sim::gadget {

namespace fs = std::filesystem;

namespace {

// configfs takes an attribute in one write; an ofstream may split it or hide the error.
bool WriteAttribute(const fs::path& file, std::string_view value, std::string& error) {
  std::FILE* out = std::fopen(file.c_str(), "we");
  if (out == nullptr) {
    error = file.string() + ": " + platform::SystemErrorText(errno);
    return false;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  // An empty value goes out as a lone newline, because writing zero bytes would never reach the
  // attribute.
  const bool written = value.empty()
                           ? std::fputs("\n", out) >= 0
                           : std::fwrite(value.data(), 1, value.size(), out) == value.size();
  // Saved before fclose, which may overwrite errno.
  const int writeError = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) {
    error = file.string() + ": " + platform::SystemErrorText(written ? errno : writeError);
    return false;
  }
  return true;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

bool UsbGadget::Create(const fs::path& configfsRoot, const std::string& name,
                       std::string controller, std::string& error) {
  // The paths are set before anything can fail, since Remove finds the tree through them.
  root_ = configfsRoot / "usb_gadget" / name;
  controller_ = std::move(controller);
  function_ = root_ / "functions" / "hid.station";
  std::error_code ec;
  // Left behind by a server that was killed: a bound gadget takes no new attributes.
  if (fs::exists(root_, ec)) Remove();
  fs::create_directory(root_, ec);
  if (ec) {
    error = root_.string() + ": " + platform::SystemErrorText(ec);
    return false;
  }
  // Set as soon as the root folder exists, so that the destructor also clears a tree that a later
  // step left half built.
  made_ = true;
  const fs::path strings = root_ / "strings" / "0x409";
  const fs::path config = root_ / "configs" / "c.1";
  for (const fs::path& dir : {strings, config, config / "strings" / "0x409", function_}) {
    fs::create_directories(dir, ec);
    if (ec) {
      error = dir.string() + ": " + platform::SystemErrorText(ec);
      return false;
    }
  }
  // The descriptor contains zero bytes, so its length is passed along instead of being taken from
  // a terminator.
  const std::string_view descriptor(reinterpret_cast<const char*>(kStationReportDescriptor.data()),
                                    kStationReportDescriptor.size());
  const bool ok =
      WriteAttribute(root_ / "idVendor", Hex4(proto::kVendorId), error) &&
      WriteAttribute(root_ / "idProduct", Hex4(proto::kProductId), error) &&
      WriteAttribute(root_ / "bcdUSB", "0x0200", error) &&
      WriteAttribute(config / "MaxPower", "100", error) &&
      WriteAttribute(function_ / "protocol", "0", error) &&
      WriteAttribute(function_ / "subclass", "0", error) &&
      WriteAttribute(function_ / "report_length", std::to_string(proto::kReportSize), error) &&
      WriteAttribute(function_ / "report_desc", descriptor, error);
  if (!ok) return false;
  // The link puts the function into the configuration. It comes after the attributes, because
  // f_hid refuses changes to them once it is linked.
  fs::create_symlink(function_, config / "hid.station", ec);
  if (ec) {
    error = (config / "hid.station").string() + ": " + platform::SystemErrorText(ec);
    return false;
  }
  return true;
}

UsbGadget::~UsbGadget() {
  if (made_) Remove();
}

// Results are ignored, so a partly built tree is cleared as far as it exists.
void UsbGadget::Remove() {
  Unbind();
  // configfs wants its folders removed one by one, innermost first; the attributes go with them.
  const fs::path config = root_ / "configs" / "c.1";
  ::unlink((config / "hid.station").c_str());
  for (const fs::path& dir :
       {config / "strings" / "0x409", config, function_, root_ / "strings" / "0x409", root_}) {
    ::rmdir(dir.c_str());
  }
}

bool UsbGadget::Bind(const UsbIdentity& identity, fs::path& hidNode, std::string& error) {
  const fs::path strings = root_ / "strings" / "0x409";
  // UDC comes last: writing it puts the gadget on the bus, where the host may read the strings at
  // once.
  if (!WriteAttribute(strings / "manufacturer", identity.manufacturer, error) ||
      !WriteAttribute(strings / "product", identity.product, error) ||
      !WriteAttribute(strings / "serialnumber", identity.serial, error) ||
      !WriteAttribute(root_ / "UDC", controller_, error)) {
    return false;
  }
  hidNode = HidgNode(function_, error);
  // Without a node nobody could serve the reports, so the binding is undone.
  if (hidNode.empty()) {
    Unbind();
    return false;
  }
  return true;
}

void UsbGadget::Unbind() {
  std::string ignored;
  WriteAttribute(root_ / "UDC", "", ignored);
}

// For example, a dev file holding "236:0" leads to /sys/dev/char/236:0; if that resolves to a
// folder named hidg0, the result is /dev/hidg0. An empty path means failure.
fs::path HidgNode(const fs::path& functionDir, std::string& error) {
  std::ifstream devFile(functionDir / "dev");
  std::string number;
  if (!std::getline(devFile, number) || number.empty()) {
    error = (functionDir / "dev").string() + ": keine Gerätenummer";
    return {};
  }
  // /sys/dev/char/MAJOR:MINOR leads to the node's device, whose name the node in /dev has.
  std::error_code ec;
  const fs::path device = fs::canonical(fs::path("/sys/dev/char") / number, ec);
  if (ec) {
    error = "/sys/dev/char/" + number + ": " + platform::SystemErrorText(ec);
    return {};
  }
  return fs::path("/dev") / device.filename();
}

}  // namespace tvx::sim::gadget
