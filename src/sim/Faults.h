#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvx::sim {

// What can go wrong with a simulated station, on purpose.
enum class FaultKind {
  kDrop,           // the answer is not sent
  kDelay,          // the answer is sent value ms late
  kCorrupt,        // byte number value of the answer frame (0 = length byte) is inverted
  kWrongLength,    // the answer's payload is cut or zero-filled to value bytes
  kRefuse,         // a status answer says 0, an erase answer names another sector, a sector
                   // record is not valid, a tunnel or pass-through is not accepted
  kShortWrite,     // a memory write writes only value bytes and says so
  kFlipBit,        // bit (value & 7) of the byte at station address `address` is inverted
  kVanish,         // the station drops off the bus and stays away
  kNoComeback,     // after its next reset the station does not come back
  kComebackAfter,  // after its next reset the station comes back only after value ms
  kNoAccess,       // the station is on the bus, but the host may not open it
};

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  uint32_t value = 0;
  uint32_t address = 0;              // kFlipBit
  std::optional<uint32_t> exchange;  // fires at the request with this number (from 1)
  std::optional<uint8_t> header;     // fires at requests with this header
  uint32_t skip = 0;                 // with a header: so many of its requests pass first
  uint32_t times = 1;                // how often it fires; 0 = every time
  int station = 0;                   // 1-based station number; 0 = every station
  // The number a plan gave it (from 1, unique in the process), which its copies keep; 0 until
  // a plan takes it.
  uint64_t entry = 0;
  // The same fault, whichever plan holds it.
  bool operator==(const Fault& other) const {
    return kind == other.kind && value == other.value && address == other.address &&
           exchange == other.exchange && header == other.header && skip == other.skip &&
           times == other.times && station == other.station;
  }
};

// The fault as --sim-fault takes it, in one spelling: "2:drop@0xFA#200*3".
std::string FaultText(const Fault& fault);

// Parses a fault specification for --sim-fault (its grammar is in the README):
//   [STATION:]KIND[=VALUE][@TRIGGER][*TIMES]  several separated by ','
// nullopt with a message in error when the text is not one.
std::optional<std::vector<Fault>> ParseFaultSpec(std::string_view spec, std::string& error);

// The faults of one station, consulted by the station for every request it takes.
class FaultPlan {
 public:
  // A fault that this plan has not given a number gets one; a copy taken from it keeps its own.
  void Add(const Fault& fault);
  // The faults that fire for the request with this number and header; each one's remaining
  // count goes down, and a spent fault is dropped.
  std::vector<Fault> OnRequest(uint32_t exchange, uint8_t header);
  // Takes a fault without trigger of this kind (kNoComeback, kComebackAfter, kNoAccess, or a
  // kFlipBit to apply at once); nullopt when there is none.
  std::optional<Fault> TakeUntriggered(FaultKind kind);
  bool Empty() const;

  // The fault did what it is for: changed an answer, the memory, the bus or a restart. A fault
  // whose trigger came to a request it could not act on has not. True the first time.
  bool Acted(const Fault& fault);
  // The faults this plan was given that never acted, in the order they were added.
  std::vector<Fault> Unfired() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  // Every fault added with its own entry, and whether it acted.
  std::vector<std::pair<Fault, bool>> given_;
};

}  // namespace tvx::sim
