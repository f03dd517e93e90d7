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

// One pass over a sector, its first chunk firstChunk bytes long and every other one as long as
// a request allows; done counts the bytes of every pass so far, for the bar.
bool ReadSector(TDevice& device, TSector& sector, uint32_t firstChunk,
                const std::function<bool()>& stop, std::vector<uint8_t>& bytes, uint64_t& done,
                std::string& error) {
  bytes.assign(sector.Size(), 0);
  uint32_t position = 0;
  while (position < sector.Size()) {
    if (stop && stop()) {
      error = kStopped;
      return false;
    }
    device.SetProgress(static_cast<int>(std::min<uint64_t>(done, INT32_MAX)));
    const uint32_t address = sector.Adress() + position;
    const uint32_t chunk = position == 0 ? firstChunk : uint32_t{kMaxDataChunk};
    const int wanted = static_cast<int>(std::min<uint32_t>(chunk, sector.Size() - position));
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

bool Copied(const TSector& sector) {
  return sector.Readable() && sector.Size() > 0;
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
    if (Copied(sector) &&
        !ReadSector(Device, sector, kMaxDataChunk, Stop, copy.Bytes, done, Error)) {
      return false;
    }
    Copy.Sectors.push_back(std::move(copy));
  }
  // The second reading comes only after the whole first one, and its answers end half a chunk
  // off the first's: a fault that lasts a number of requests, or that changes the same byte of
  // every answer, then changes the two readings of a byte differently.
  std::vector<uint8_t> again;
  for (int i = 0; i < Device.Count(); ++i) {
    TSector& sector = *Device.Items(i);
    if (!Copied(sector)) continue;
    const std::vector<uint8_t>& first = Copy.Sectors[static_cast<size_t>(i)].Bytes;
    if (!ReadSector(Device, sector, kMaxDataChunk / 2, Stop, again, done, Error)) return false;
    const auto differs = std::mismatch(first.begin(), first.end(), again.begin());
    if (differs.first != first.end()) {
      const auto at = static_cast<uint32_t>(differs.first - first.begin());
      Error = "Sektor " + std::to_string(sector.Number()) +
              " las sich zweimal verschieden (Adresse=0x" + AddressText(sector.Adress() + at) +
              "); die Verbindung zur Station ist gestört.";
      return false;
    }
  }
  Device.SetProgress(static_cast<int>(std::min<uint64_t>(done, INT32_MAX)));
  return true;
}

}  // namespace tvx::device
