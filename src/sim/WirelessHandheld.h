#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/StationState.h"

namespace tvx::sim {

// A wireless handheld as the station's tunnel reaches it: one command with its data in, the
// answer data out (the bytes behind the tunnel header).
class WirelessHandheld {
 public:
  explicit WirelessHandheld(WirelessHandheldState& state) : state_(state) {}

  // nullopt: the handheld sends no response (a write without read-back, an unknown command or
  // malformed data). An empty answer is a response without data.
  std::optional<Bytes> Handle(uint8_t command, std::span<const uint8_t> data);

 private:
  WirelessHandheldState& state_;
};

}  // namespace tvx::sim
