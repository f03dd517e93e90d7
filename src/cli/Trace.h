#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/HidBackend.h"

namespace tvx::cli {

// Puts every report that goes over the wire into a file, one line each:
//   <seconds since the trace began, six decimals> <'>' to the station | '<' from it> <frame>
// The frame is the report without its identifier byte, as many bytes as its length byte says
// (at most 64), in lower-case hex pairs. Reports that an exchange later drops are there too,
// because the trace sits below every exchange, at the pipes of the HID back-end.
class TraceFile {
 public:
  // nullptr with a message when the file cannot be written.
  static std::shared_ptr<TraceFile> Create(const std::string& path, std::string& error);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // report: identifier byte first, as the pipes carry it.
  void Note(char direction, std::span<const uint8_t> report);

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
