#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/SessionReport.h"
#include "sim/SimCommandLine.h"
#include "trace/TraceCommandLine.h"

namespace tvx::sim {
class SimBus;
}

namespace tvx::trace {
class ReplayBackend;
class StationWatch;
class TraceFile;
}  // namespace tvx::trace

namespace tvx::app {

// Where a front end's stations come from, as its command line says: simulated (--sim...), a
// recording played back (--replay), or the real devices; traced into a file with --trace.
struct BackendCommandLine {
  sim::SimCommandLine sim;
  trace::TraceCommandLine recording;
  bool noReport = false;          // --no-report
  std::vector<std::string> rest;  // the front end's own arguments
  std::string error;              // not empty: the command line is wrong

  // Set by the front end: what made the run, for its report and its recording's first line
  // ("tvxboot 1.0.10 (mitgebrachte Firmware 1.0A)", its command line), and whether the run
  // leaves a report (one that talks to a station; never a replay).
  std::string program;
  std::string commandLine;
  bool report = false;
};

// backendEnv: TVX_HID_BACKEND; defaultTiming: the simulator's when --sim-timing is not given.
BackendCommandLine ParseBackendCommandLine(const std::vector<std::string>& args,
                                           const char* backendEnv,
                                           sim::TimingProfile defaultTiming);

// The back-end in use while it lives. It ends a replay and the trace's watch of the stations
// before the program's own end, which the notification thread would not survive.
class BackendChoice {
 public:
  enum class Problem { kNone, kBadInput, kFailed };

  // nullptr with a message: kBadInput for a trace that cannot be written or a recording that
  // cannot be read, kFailed for simulated stations that cannot be set up.
  static std::unique_ptr<BackendChoice> Install(const BackendCommandLine& line, std::string& error,
                                                Problem& problem);
  ~BackendChoice();
  BackendChoice(const BackendChoice&) = delete;
  BackendChoice& operator=(const BackendChoice&) = delete;

  // After the front end's work: empty, or how the session differed from the recording it
  // replays (the trace's line, the recorded and the sent bytes).
  std::string FinishReplay();
  // What made the recording played back, as its first line says; empty without.
  std::string ReplayHeader() const;
  // After the front end's work: a line for each simulated fault that never acted, since a run
  // whose fault never came looks like any other.
  std::vector<std::string> UnfiredFaultNotes() const;
  // The run's report, when it leaves one.
  SessionReport* Report() const { return report_.get(); }

 private:
  BackendChoice() = default;
  std::unique_ptr<SessionReport> report_;
  std::shared_ptr<trace::TraceFile> trace_;
  std::unique_ptr<trace::StationWatch> watch_;
  trace::ReplayBackend* replay_ = nullptr;  // owned by the platform while installed
  const sim::SimBus* sim_ = nullptr;        // likewise
  bool finished_ = false;
  std::string verdict_;
};

}  // namespace tvx::app
