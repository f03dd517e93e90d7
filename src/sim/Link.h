#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Event.h"
#include "platform/HidBackend.h"
#include "sim/StationState.h"

namespace tvx::sim {

// The cable between one simulated station and the host while the station is on the bus. The
// station's thread uses this end; the host's ends are the back-end's pipes. Reports keep their
// boundaries; the host's pipes behave as the system's do for a device without numbered reports.
class Link {
 public:
  using Clock = std::chrono::steady_clock;
  using StringReader = std::function<bool(platform::HidString which, std::string& text)>;
  enum class SendResult { kSent, kFull, kGone };

  // Pulls the cable: the host's pipes read what is queued, then fail.
  virtual ~Link() = default;

  // A new open handle of the host's on this station; nullptr when the system refuses one.
  virtual std::unique_ptr<platform::HidPipe> OpenHostEnd(platform::HidCaps caps,
                                                         StringReader strings) = 0;
  // Waits until wake is signalled, a request has come (only when takeRequest) or until.
  virtual void Wait(platform::Event& wake, bool takeRequest,
                    std::optional<Clock::time_point> until) = 0;
  // The next request as the host wrote it, and when it was written (as well as the system
  // tells; else sent stays). False when none is waiting.
  virtual bool Receive(Bytes& report, Clock::time_point& sent) = 0;
  // kFull: the host's side has no room yet; try again soon.
  virtual SendResult Send(std::span<const uint8_t> report) = 0;
  // True once the host has taken every report sent to it.
  virtual bool HostTookAll() = 0;
};

// Over the system's own report I/O where it has a socket that keeps report boundaries (Linux),
// so that the station is reached through the same code as a real device; else in memory.
std::unique_ptr<Link> CreateSystemLink();
// Inside this process, on every system.
std::unique_ptr<Link> CreateMemoryLink();

// Prepares a station's thread to answer at its frame, not whenever the system's timer allows.
void PrepareStationThread();

}  // namespace tvx::sim
