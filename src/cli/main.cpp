// tvxboot: the stations on this computer, from a terminal.
#include <cstdio>
#include <cstring>
#include <string>

#include "usb/HidUsb.h"

namespace {

constexpr uint16_t kVendorId = 0x16D0;
constexpr uint16_t kProductId = 0x0B47;

int Usage() {
  std::fputs(
      "Aufruf: tvxboot list\n"
      "  list   alle angeschlossenen Stationen anzeigen\n",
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
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  return Usage();
}
