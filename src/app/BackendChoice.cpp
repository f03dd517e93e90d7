/*
 * Turns a command line into the HID back-end through which a front end reaches its stations.
 * Parsing runs in layers: the trace parser, the simulator parser and the --no-report filter take
 * their own arguments in turn and leave the rest to the next. Install then picks a replay, a
 * simulator or the system's devices, wraps that for the report and the trace as asked, and hands
 * the stack to the platform. The returned object keeps plain pointers into the stack, so that it
 * can ask the replay or the simulator for results after the front end's work.
 */
#include "app/BackendChoice.h"

#include "platform/HidBackend.h"
#include "platform/Tick.h"
#include "platform/UserFolders.h"
#include "sim/SimBus.h"
#include "trace/Replay.h"
#include "trace/TraceFile.h"

namespace tvx::app {

// The first error ends the parsing, so with error set the later fields keep their defaults and
// rest is not filled. Look at error before using anything else.
BackendCommandLine ParseBackendCommandLine(const std::vector<std::string>& args,
                                           const char* backendEnv,
                                           sim::TimingProfile defaultTiming) {
  BackendCommandLine result;
  result.recording = trace::ParseTraceCommandLine(args);
  if (!result.recording.error.empty()) {
    result.error = result.recording.error;
    return result;
  }
  const bool replay = !result.recording.replay.empty();
  // A recording played back is asked for by name; the environment's choice yields to it.
  result.sim =
      sim::ParseSimCommandLine(result.recording.rest, replay ? nullptr : backendEnv, defaultTiming);
  if (!result.sim.error.empty()) {
    result.error = result.sim.error;
    return result;
  }
  if (replay && result.sim.requested) {
    result.error = "--replay und --sim schließen einander aus.";
    return result;
  }
  for (const std::string& arg : result.sim.rest) {
    if (arg == "--no-report") {
      result.noReport = true;
    } else {
      result.rest.push_back(arg);
    }
  }
  return result;
}

namespace {

// Where the stations come from, in the report's words.
std::string BackendWords(const BackendCommandLine& line) {
  if (line.sim.requested) {
    // Two stations give "simulierte Stationen (2)", or "simulierte Stationen (2, mit Fehlern)"
    // when faults are set.
    return "simulierte Stationen (" + std::to_string(line.sim.options.stations) +
           (line.sim.options.faults.empty() ? ")" : ", mit Fehlern)");
  }
  return "echte Geräte";
}

}  // namespace

std::unique_ptr<BackendChoice> BackendChoice::Install(const BackendCommandLine& line,
                                                      std::string& error, Problem& problem) {
  problem = Problem::kNone;
  std::unique_ptr<BackendChoice> choice(new BackendChoice());
  const bool replay = !line.recording.replay.empty();
  const SessionReport::Facts facts{
      line.program, platform::SystemDescription(),
      replay ? "Wiedergabe von " + line.recording.replay : BackendWords(line), line.commandLine};
  // A trace file that cannot be written is a wrong command line, found before the simulator
  // touches its state folder.
  if (!line.recording.trace.empty()) {
    choice->trace_ = trace::TraceFile::Create(line.recording.trace, error,
                                              line.program.empty() ? "" : RecordingHeader(facts));
    if (!choice->trace_) {
      problem = Problem::kBadInput;
      return nullptr;
    }
  }
  std::unique_ptr<platform::HidBackend> backend;
  if (replay) {
    trace::ReplayOptions options;
    options.recordedTiming = line.recording.recordedTiming;
    auto replayed = trace::ReplayBackend::Load(line.recording.replay, options, error);
    if (!replayed) {
      problem = Problem::kBadInput;
      return nullptr;
    }
    // Taken before the move, which leaves replayed null. The pointer is good for as long as the
    // platform keeps the stack that owns the replay.
    choice->replay_ = replayed.get();
    backend = std::move(replayed);
    // The host's own pauses as the recording's stations needed them, or as short as the
    // fastest simulated ones allow.
    platform::SetSleepScale(options.recordedTiming ? sim::TimingProfile::Usb().hostPauses
                                                   : sim::TimingProfile::Instant().hostPauses);
  } else if (line.sim.requested) {
    auto bus = sim::SimBus::Create(line.sim.options, error);
    if (!bus) {
      problem = Problem::kFailed;
      return nullptr;
    }
    choice->sim_ = bus.get();
    backend = std::move(bus);
    platform::SetSleepScale(line.sim.options.timing.hostPauses);
  }
  // A replay leaves no report: it talks to no station.
  const bool report = line.report && !line.noReport && !replay;
  // For real devices a back-end is built here just when a trace or a report has to wrap it.
  // Otherwise backend stays null and nothing is installed.
  if (!backend && (choice->trace_ || report)) backend = platform::CreateSystemHidBackend();
  std::shared_ptr<trace::TraceFeed> feed;
  if (report) {
    feed = std::make_shared<trace::TraceFeed>();
    backend = trace::TracedBackend(std::move(backend), feed);
  }
  // The trace wraps whatever is there by now, so with a report it lies outside the report's feed.
  if (choice->trace_) backend = trace::TracedBackend(std::move(backend), choice->trace_);
  if (backend) platform::InstallHidBackend(std::move(backend));
  if (choice->trace_) choice->watch_ = std::make_unique<trace::StationWatch>(choice->trace_);
  if (report) {
    choice->report_ = std::make_unique<SessionReport>(facts, feed, platform::ReportFolder());
    choice->report_->Begin();
  }
  return choice;
}

// The replay is finished first, then the report goes before the watch. Left to the members'
// reverse order of declaration, the watch would go before the report.
BackendChoice::~BackendChoice() {
  FinishReplay();
  report_.reset();
  watch_.reset();
}

std::string BackendChoice::ReplayHeader() const {
  return replay_ != nullptr ? replay_->Header() : std::string();
}

std::vector<std::string> BackendChoice::UnfiredFaultNotes() const {
  std::vector<std::string> notes;
  if (sim_ == nullptr) return notes;
  for (const sim::SimBus::UnfiredFault& unfired : sim_->UnfiredFaults())
    notes.push_back(unfired.Note());
  return notes;
}

// Asks the replay once and keeps the answer: a later call, such as the destructor's, returns the
// same verdict without finishing the replay again.
std::string BackendChoice::FinishReplay() {
  if (replay_ != nullptr && !finished_) {
    const std::string difference = replay_->Finish();
    if (!difference.empty())
      verdict_ = "Die Wiedergabe weicht von der Aufzeichnung ab: " + difference;
  }
  finished_ = true;
  return verdict_;
}

}  // namespace tvx::app
