// tvxboot: the stations on this computer, from a terminal.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ConsoleView.h"
#include "firmware/CarriedFirmware.h"
#include "platform/HidBackend.h"
#include "sim/SimCommandLine.h"
#include "usb/HidUsb.h"

namespace {

constexpr uint16_t kVendorId = 0x16D0;
constexpr uint16_t kProductId = 0x0B47;

int Usage() {
  std::fputs(
      "Aufruf: tvxboot [--sim[=N]] [--sim-timing instant|usb] [--sim-fault SPEC]\n"
      "                [--sim-state ORDNER] list | update [--force]\n"
      "  list             alle angeschlossenen Stationen anzeigen\n"
      "  update           alle Stationen auf die mitgebrachte Firmware bringen\n"
      "    --force        auch Stationen mit derselben Version aktualisieren\n"
      "  --sim  simulierte Stationen statt echter Geräte (auch TVX_HID_BACKEND=sim)\n",
      stderr);
  return 2;
}

int List() {
  tvx::usb::THidUsb search;
  search.SetVendorID(kVendorId);
  search.SetProductID(kProductId);
  int found = 0;
  int index = 0;
  std::string path;
  while (search.GetDeviceList(index, path)) {
    ++found;
    tvx::usb::THidUsb station;
    station.SetVendorID(kVendorId);
    station.SetProductID(kProductId);
    station.SetSyncDataReceived(false);
    if (station.Open(path)) {
      std::printf("%s\n  Hersteller: %s\n  Produkt: %s\n  Seriennummer: %s\n", path.c_str(),
                  station.ManufacturerStr().c_str(), station.ProductStr().c_str(),
                  station.SerialNumberStr().c_str());
      station.Close();
    } else {
      std::printf("%s\n", path.c_str());
      std::fprintf(stderr, "  %s\n", station.OpenError().c_str());
    }
    ++index;
  }
  if (found == 0) {
    // An empty list is an answer, not a failure.
    std::puts("Keine Station gefunden.");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto sim = tvx::sim::ParseSimCommandLine(args, std::getenv("TVX_HID_BACKEND"),
                                                 tvx::sim::TimingProfile::Usb());
  if (!sim.error.empty()) {
    std::fprintf(stderr, "tvxboot: %s\n", sim.error.c_str());
    return 2;
  }
  if (sim.requested) {
    std::string error;
    auto bus = tvx::sim::SimBus::Create(sim.options, error);
    if (!bus) {
      std::fprintf(stderr, "tvxboot: %s\n", error.c_str());
      return 1;
    }
    tvx::platform::InstallHidBackend(std::move(bus));
  }
  const auto& rest = sim.rest;
  if (rest.size() == 1 && rest[0] == "list") return List();
  if (!rest.empty() && rest[0] == "update" &&
      (rest.size() == 1 || (rest.size() == 2 && rest[1] == "--force"))) {
    tvx::firmware::RegisterCarriedResources();
    tvx::app::TConsoleView view(rest.size() == 2, stdout);
    return view.RunPass();
  }
  return Usage();
}
