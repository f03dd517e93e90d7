#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tvx::sim {

// How long a simulated station takes. instant: no waiting (tests); usb: a request is taken at
// the next 1 ms USB frame and answered at the one after, erasing takes 20 ms per 4 KiB, and a
// reset takes 1.5 s until the station is back on the bus.
//
// In both, a restarting station leaves the bus only detachMs after the host has taken its
// answer, as the firmware finishes its last transfer before it resets: a host that is reading
// the answer is not overtaken by the removal.
//
// hostPauses: how much of its fixed pauses a host needs with such stations. Stations that take
// no time need none of the pauses that real ones need to settle, so a front end shortens its
// own to a hundredth with instant ones. The detach does not shrink with them: it is the time in
// which the host's threads hand the last answer over, which no station makes shorter.
struct TimingProfile {
  bool usbFrames = false;
  uint32_t eraseMsPer4K = 0;
  uint32_t reenumerationMs = 0;
  uint32_t detachMs = 20;
  double hostPauses = 0.01;

  static TimingProfile Instant() { return {}; }
  static TimingProfile Usb() { return {true, 20, 1500, 20, 1.0}; }
};

// "instant" or "usb"; nullopt for anything else.
std::optional<TimingProfile> TimingByName(std::string_view name);

}  // namespace tvx::sim
