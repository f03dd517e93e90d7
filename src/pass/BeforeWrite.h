#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tvx::device {
class TDevice;
}

// The saving a front end adds to a station's job; apart from the job itself, so that a form can
// hand it over without the station model's headers.
namespace tvx::pass {

// How a station was when it was found, before anything was sent to it.
struct TFoundState {
  uint32_t FirmwareVersion = 0;
  uint32_t BootloaderVersion = 0;
  bool FirmwareValid = false;
  // Already in its bootloader: its mark may have been dropped by an earlier run that never
  // put it back.
  bool InBootloader = false;
};

// Saves what a station in its bootloader holds, its map read: before anything of it is erased,
// or as the whole job. stop: asked between the chunks it reads. False with the message makes
// that station's failure, and it is put back as it was found.
using TSaveStep = std::function<bool(device::TDevice& station, const std::string& serial,
                                     const TFoundState& found, const std::function<bool()>& stop,
                                     std::string& error)>;

}  // namespace tvx::pass
