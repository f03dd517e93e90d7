#pragma once

#include <string>
#include <vector>

namespace tvx::trace {

// The options of recording and replay on a front end's command line: --trace FILE, --replay
// TRACE, --replay-timing fast|recorded; "--opt=value" and "--opt value" both work.
struct TraceCommandLine {
  std::string trace;   // record into this file
  std::string replay;  // play this recording back instead of real or simulated stations
  bool recordedTiming = false;
  std::vector<std::string> rest;  // the arguments that are not these
  std::string error;              // not empty: the command line is wrong
};

TraceCommandLine ParseTraceCommandLine(const std::vector<std::string>& args);

}  // namespace tvx::trace
