#pragma once

#include <optional>
#include <span>

#include "sim/StationState.h"

namespace tvx::sim {

// The handheld on the station's cable bus (XBus): one message in, its answer out.
class CableHandheld {
 public:
  explicit CableHandheld(CableHandheldState& state) : state_(state) {}

  // message: header (group in the high four bits, data count n in the low four), n data
  // bytes, check byte. nullopt when the handheld does not answer (data messages of a block,
  // a wrong check byte, another group, an unknown code). The answer carries its check byte.
  std::optional<Bytes> Handle(std::span<const uint8_t> message);

 private:
  CableHandheldState& state_;
};

// XOR of all bytes: the check byte of an XBus message over its header and data.
uint8_t XBusCheck(std::span<const uint8_t> bytes);

}  // namespace tvx::sim
