#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/DeviceNotifier.h"
#include "platform/HidBackend.h"

namespace tvx::trace {

// Puts into a file, one line each (see TraceLine.h), every report that goes over the wire with
// the time since the trace began and the station's path, and what a replay needs besides: which
// stations are there at the start, when one leaves or arrives, and the report lengths and
// strings the host read from it. Reports that an exchange later drops are there too, because
// the trace sits below every exchange, at the pipes of the HID back-end. The lines stand in the
// order of their times, and on each station a request before every answer read after it. One
// thread writes and flushes the lines, so that no station waits for the file or for another
// station; every line is in the file a moment after its report, and when the TraceFile is gone.
class TraceFile {
 public:
  // nullptr with a message when the file cannot be written. header: what made the recording, its
  // first line (none when empty).
  static std::shared_ptr<TraceFile> Create(const std::string& path, std::string& error,
                                           const std::string& header = {});
  // The same into memory, for a report that carries its recording.
  static std::shared_ptr<TraceFile> InMemory(const std::string& header);
  // What an in-memory trace holds, once every line queued so far is in it.
  std::string Contents();
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  using Clock = std::chrono::steady_clock;

  // One station's lines and their order, the same for every pipe on its path (letter case
  // aside). Lives as long as the TraceFile.
  class Device;
  Device& ForDevice(const std::string& path);

  // Reports carry their identifier byte first, as the pipes do.
  //
  // A report to the station: write hands it over while the device is held, so that the answer
  // cannot stand in the file before it. Its time is when it was handed over, or the time of the
  // line before it when other lines went into the file meanwhile; its line is written only
  // when write says it went out.
  platform::IoResult Send(Device& device, std::span<const uint8_t> report,
                          const std::function<platform::IoResult()>& write);
  // A report from the station, read at readAt.
  void Receive(Device& device, std::span<const uint8_t> report, Clock::time_point readAt);
  // What the host read of the station; a line only when it differs from what it read before
  // while the station was on the bus.
  void Caps(Device& device, const platform::HidCaps& caps);
  void String(Device& device, platform::HidString which, const std::string& text);
  // The station is on the bus (found, opened or announced) or left it; a line on each change.
  void Present(Device& device);
  void Gone(Device& device);

 private:
  TraceFile(std::FILE* file, std::string start);
  struct State;
  std::unique_ptr<State> state_;
};

// The trace a traced back-end writes into now; a pipe keeps the one it was opened with. A front
// end that runs several sessions (the wizard's passes) starts a new one for each; none: nothing
// is traced meanwhile.
class TraceFeed {
 public:
  explicit TraceFeed(std::shared_ptr<TraceFile> trace = nullptr) : trace_(std::move(trace)) {}
  std::shared_ptr<TraceFile> Current() const;
  void Replace(std::shared_ptr<TraceFile> trace);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TraceFile> trace_;
};

// The back-end in use, with every pipe it opens traced and the stations it finds noted.
std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFeed> feed);
std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFile> trace);

// Once the traced back-end is installed: notes the stations present now, at the top of the
// trace, and every arrival and removal notice from then on, until it is gone.
class StationWatch {
 public:
  explicit StationWatch(std::shared_ptr<TraceFile> trace);
  ~StationWatch();
  StationWatch(const StationWatch&) = delete;
  StationWatch& operator=(const StationWatch&) = delete;

 private:
  std::shared_ptr<TraceFile> trace_;
  platform::DeviceNotifier::Registration registration_ = 0;
};

// The first line of a trace that header makes: the header mark, then header on one line.
std::string HeaderLine(const std::string& header);

// True for a path of a Travonix station; the trace notes no other device's comings and goings.
bool IsStationPath(const std::string& path);

}  // namespace tvx::trace
