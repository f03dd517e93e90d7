#include "device/WindowCopy.h"

#include <algorithm>
#include <cstdio>

#include "device/Device.h"
#include "device/ProgressRun.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

constexpr char kStopped[] = "Der Vorgang wurde abgebrochen.";

// "00008010": an address as the messages write it.
std::string AddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

// One pass over a sector; done counts the bytes of every pass so far, for the bar.
bool ReadSector(TDevice& device, TSector& sector, const std::function<bool()>& stop,
                std::vector<uint8_t>& bytes, uint64_t& done, std::string& error) {
  bytes.assign(sector.Size(), 0);
  uint32_t position = 0;
  while (position < sector.Size()) {
    if (stop && stop()) {
      error = kStopped;
      return false;
    }
    device.SetProgress(static_cast<int>(std::min<uint64_t>(done, INT32_MAX)));
    const uint32_t address = sector.Adress() + position;
    const int wanted =
        static_cast<int>(std::min<uint32_t>(kMaxDataChunk, sector.Size() - position));
    const int n = sector.ReadData(bytes.data() + position, address, wanted);
    if (n <= 0) {
      error = "Fehler beim Lesen aus Sektor " + std::to_string(sector.Number()) + " (Adresse=0x" +
              AddressText(address) + ")";
      return false;
    }
    position += static_cast<uint32_t>(n);
    done += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

bool ReadWindow(TDevice& Device, const std::function<bool()>& Stop, TWindowCopy& Copy,
                std::string& Error) {
  Copy.Sectors.clear();
  uint64_t total = 0;
  for (int i = 0; i < Device.Count(); ++i) {
    const TSector& sector = *Device.Items(i);
    if (sector.Readable()) total += sector.Size();
  }
  if (total > kMaxWindowSize) {
    Error = "Die Sektoren der Station ergeben einen Speicherbereich von mehr als 64 MiB!";
    return false;
  }
  ProgressRun progress(Device, 2 * total);
  uint64_t done = 0;
  for (int i = 0; i < Device.Count(); ++i) {
    TSector& sector = *Device.Items(i);
    TSectorCopy copy{sector.SectorInfo(), {}};
    if (sector.Readable() && sector.Size() > 0) {
      std::vector<uint8_t> again;
      if (!ReadSector(Device, sector, Stop, copy.Bytes, done, Error) ||
          !ReadSector(Device, sector, Stop, again, done, Error)) {
        return false;
      }
      const auto differs = std::mismatch(copy.Bytes.begin(), copy.Bytes.end(), again.begin());
      if (differs.first != copy.Bytes.end()) {
        const auto at = static_cast<uint32_t>(differs.first - copy.Bytes.begin());
        Error = "Sektor " + std::to_string(sector.Number()) +
                " las sich zweimal verschieden (Adresse=0x" + AddressText(sector.Adress() + at) +
                "); die Verbindung zur Station ist gestört.";
        return false;
      }
    }
    Copy.Sectors.push_back(std::move(copy));
  }
  Device.SetProgress(static_cast<int>(std::min<uint64_t>(done, INT32_MAX)));
  return true;
}

}  // namespace tvx::device
