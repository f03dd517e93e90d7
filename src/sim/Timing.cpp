/*
 * Turns a timing profile's name into the profile, by exact, case-sensitive match.
 */
#include "sim/Timing.h"

namespace tvx::sim {

std::optional<TimingProfile> TimingByName(std::string_view name) {
  if (name == "instant") return TimingProfile::Instant();
  if (name == "usb") return TimingProfile::Usb();
  return std::nullopt;
}

}  // namespace tvx::sim
