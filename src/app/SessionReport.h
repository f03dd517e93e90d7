#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tvx::trace {
class StationWatch;
class TraceFeed;
class TraceFile;
}  // namespace tvx::trace

// What a run that talks to a station leaves for its owner to send: a text in German for a
// person, with the recording of every report on the wire packed below it, which --replay plays
// back as it plays a trace. The newest reports are kept in the user's own folder.
namespace tvx::app {

inline constexpr size_t kReportsKept = 20;

class SessionReport {
 public:
  struct Facts {
    std::string program;      // "tvxboot 1.0.10 (mitgebrachte Firmware 1.0A)"
    std::string system;       // "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))"
    std::string backend;      // where the stations came from
    std::string commandLine;  // as it was given
  };

  // feed: where the traced back-end records; folder: where reports go.
  SessionReport(Facts facts, std::shared_ptr<trace::TraceFeed> feed, std::filesystem::path folder);
  ~SessionReport();
  SessionReport(const SessionReport&) = delete;
  SessionReport& operator=(const SessionReport&) = delete;

  // The report of this run while it lives, for the front ends' status lines; nullptr without.
  static SessionReport* Current();

  // A session begins: its recording starts here, with the stations on the bus now. A front end
  // that runs several sessions (the wizard's passes) begins each.
  void Begin();
  // Whether the session is a report's when it ends: a command that only reads is not.
  void Keep(bool keep);
  // What the front end said, with its time. Any thread.
  void Status(const std::string& text);
  void Outcome(const std::string& station, const std::string& text);
  // The first failure a front end names is the report's first error.
  void Failure(const std::string& text);

  // Ends the session once: writes the report if it is kept. Returns what the front end tells
  // the owner: "Bericht: PATH", or once per run why there is none; empty when none is kept.
  // Writing a report never fails a run.
  std::string End(bool succeeded, const std::string& result);
  // The file the last End wrote; empty when none.
  const std::filesystem::path& Written() const { return fWritten; }

 private:
  struct Line {
    double seconds;
    std::string text;
  };
  std::string Text(bool succeeded, const std::string& result, const std::string& recording);

  const Facts fFacts;
  const std::shared_ptr<trace::TraceFeed> fFeed;
  const std::filesystem::path fFolder;
  std::shared_ptr<trace::TraceFile> fTrace;
  std::unique_ptr<trace::StationWatch> fWatch;
  std::mutex fMutex;  // guards what the front ends note
  std::chrono::steady_clock::time_point fStart;
  std::chrono::system_clock::time_point fDate;
  std::vector<Line> fLines;
  std::vector<std::string> fOutcomes;
  std::string fFirstError;
  bool fKeep = true;
  bool fOpen = false;  // a session runs
  bool fProblemTold = false;
  std::filesystem::path fWritten;
};

// The first line of a recording that facts made: "tvxboot 1.0.10 (...) unter Linux ... am
// 2027-01-04 22:10:05: tvxboot --sim update".
std::string RecordingHeader(const SessionReport::Facts& facts);

// A report in the folder, as tvxboot report lists it.
struct ReportEntry {
  std::filesystem::path path;
  std::string outcome;  // "erfolgreich", "fehlgeschlagen", "abgebrochen"
};
// Newest first.
std::vector<ReportEntry> ListReports(const std::filesystem::path& folder);

}  // namespace tvx::app
