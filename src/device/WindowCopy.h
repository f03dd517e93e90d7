#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/Sector.h"

namespace tvx::device {

class TDevice;

// One sector of a station's map as it was read: its record, and its bytes when the station
// lets it be read (empty otherwise).
struct TSectorCopy {
  TSectorInfo Info;
  std::vector<uint8_t> Bytes;

  bool IsEEProm() const { return Info.Index == 255; }
  bool Read() const { return !Bytes.empty(); }
};

// What a station in its bootloader holds: every sector of its map, in map order.
struct TWindowCopy {
  std::vector<TSectorCopy> Sectors;
};

// Reads every sector that the device's map names readable, flash and EEPROM, in chunks, and
// then the whole window a second time in other chunk boundaries: a link that changed answers
// would otherwise leave a copy that differs from the station without anyone seeing it. A
// station that answers wrong the same way at the same address every time is beyond any
// re-reading. Stop is asked before each chunk. Progress
// runs through the device's handler. False with the German message in Error; Copy is then
// unusable.
bool ReadWindow(TDevice& Device, const std::function<bool()>& Stop, TWindowCopy& Copy,
                std::string& Error);

}  // namespace tvx::device
