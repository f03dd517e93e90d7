#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tvx::device {
class TDevice;
}

// The step a front end may add to a station's update before anything of it is erased; apart
// from the pass's steps, so that a form can hand it over without the station model's headers.
namespace tvx::pass {

// How a station was when it was found, before anything was sent to it.
struct TFoundState {
  uint32_t FirmwareVersion = 0;
  uint32_t BootloaderVersion = 0;
  bool FirmwareValid = false;
};

// Runs once the station is in its bootloader with its map read, before anything is erased
// (a backup of what it holds): false with the message makes that station's failure, and it is
// put back as it was found.
using TBeforeWrite = std::function<bool(device::TDevice& station, const std::string& serial,
                                        const TFoundState& found, std::string& error)>;

}  // namespace tvx::pass
