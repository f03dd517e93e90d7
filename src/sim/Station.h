#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/Faults.h"
#include "sim/StationState.h"
#include "sim/Timing.h"

namespace tvx::sim {

// One report that the station sends, and how long after the request it goes out.
struct Reply {
  Bytes report;  // 64 bytes: length, header, payload, zeros
  uint32_t delayMs = 0;
};

// What taking one request leads to.
struct Outcome {
  enum class Bus { kStay, kReset, kVanish };
  std::vector<Reply> replies;
  Bus bus = Bus::kStay;
  bool stateChanged = false;           // something besides memory changed
  std::optional<uint32_t> memoryFrom;  // offset into the memory window
  uint32_t memoryLength = 0;
  bool faultActed = false;  // a fault acted for the first time
};

// The station's firmware: its bootloader and its application, answering the host's requests
// from the station's side of the protocol. It knows nothing of USB; the bus around it moves
// the reports, keeps time and drops the station off the bus when it restarts.
class Station {
 public:
  Station(StationState& state, const TimingProfile& timing, FaultPlan& faults)
      : state_(state), timing_(timing), faults_(faults) {}

  // One report from the host as the station's endpoint receives it (no identifier byte).
  Outcome Handle(std::span<const uint8_t> report);

  // The system-state frame that a station with auto-inform flags set sends on its own;
  // nullopt while the flags are 0 or the station runs its bootloader.
  std::optional<Bytes> UnsolicitedFrame() const;

  // Requests taken so far (the number that fault triggers count).
  uint32_t Exchanges() const { return exchanges_; }

 private:
  struct Context;
  void Bootloader(Context& c);
  void Application(Context& c);
  void Tunnel(Context& c);
  void CablePassThrough(Context& c);
  void ApplyFaults(Context& c);

  StationState& state_;
  TimingProfile timing_;
  FaultPlan& faults_;
  uint32_t exchanges_ = 0;
};

// A report of one Station frame: length byte, header, payload (cut to 62 bytes), zeros.
Bytes MakeReport(uint8_t header, std::span<const uint8_t> payload);

}  // namespace tvx::sim
