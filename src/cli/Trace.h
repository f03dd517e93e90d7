#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/HidBackend.h"

namespace tvx::cli {

// Puts every report that goes over the wire into a file, one line each:
//   <seconds since the trace began, six decimals> <'>' to the station | '<' from it> <frame>
// The frame is the report without its identifier byte, as many bytes as its length byte says
// (at most 64), in lower-case hex pairs. Reports that an exchange later drops are there too,
// because the trace sits below every exchange, at the pipes of the HID back-end. The lines
// stand in the order of their times, and on each device a request before every answer read
// after it. One thread writes and flushes the lines, so that no station waits for the file or
// for another station; every line is in the file a moment after its report, and when the
// TraceFile is gone.
class TraceFile {
 public:
  // nullptr with a message when the file cannot be written.
  static std::shared_ptr<TraceFile> Create(const std::string& path, std::string& error);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  using Clock = std::chrono::steady_clock;

  // The order of one device's reports, the same for every pipe on its path (letter case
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

 private:
  TraceFile(std::FILE* file);
  struct State;
  std::unique_ptr<State> state_;
};

// The back-end in use, with every pipe it opens traced.
std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFile> trace);

// One trace line's frame part, for the tests: "05 01 aa bb".
std::string FrameText(std::span<const uint8_t> report);

}  // namespace tvx::cli
