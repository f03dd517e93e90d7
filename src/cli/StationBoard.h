#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConsoleReport.h"
#include "pass/ParallelPass.h"

namespace tvx::cli {

// Many stations' updates side by side. On a terminal: one line per station (serial number,
// phase, bar, rate, time left) and a total, redrawn in place. In a log: whole lines, each
// station's prefixed with its serial number. In JSON: one object per line, each station's with
// its "station". The stations' threads only queue what they report; one writer thread writes,
// so that no station waits for the output or for another station.
class StationBoard final : public pass::TStationsView {
 public:
  StationBoard(std::FILE* out, app::ConsoleReport::Style style);
  ~StationBoard() override;
  StationBoard(const StationBoard&) = delete;
  StationBoard& operator=(const StationBoard&) = delete;

  void PassStatus(const std::string& text) override;
  void Found(const std::vector<std::string>& stations, double barBytes) override;
  void Status(size_t station, const std::string& text) override;
  void Phase(size_t station, pass::TJobPhase phase) override;
  void Progress(size_t station, int percent) override;
  void Outcome(size_t station, const pass::TStationOutcome& outcome) override;

  // Writes everything reported so far and leaves the board as it stands; afterwards the
  // stream is the caller's again.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Mode { kLive, kLines, kJson };
  struct Event {
    enum class Kind { kPass, kFound, kStatus, kPhase, kProgress, kOutcome };
    Event(Kind k, size_t s, std::string t, int v)
        : kind(k), station(s), text(std::move(t)), value(v) {}
    Kind kind;
    size_t station;
    std::string text;
    int value;
    std::vector<std::string> names;
    Clock::time_point at = Clock::now();
  };
  struct Row {
    std::string name;
    pass::TJobPhase phase = pass::TJobPhase::kFound;
    int percent = -1;  // no bar yet
    Clock::time_point barStart;
    app::BarRate rate;
    bool done = false;
    pass::TStationOutcome::Kind outcome = pass::TStationOutcome::Kind::kFailed;
    std::string outcomeText;
  };

  void Push(Event event);
  void Run();
  // On the writer thread: what an event changes, and for logs and JSON what it writes.
  void Apply(const Event& event);
  void Line(const std::string& text);
  void Draw();
  std::string RowText(const Row& row, size_t nameWidth) const;
  std::string TotalText(size_t nameWidth) const;

  std::FILE* const fOut;
  const Mode fMode;
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Event> fQueue;
  bool fClosing = false;
  std::thread fWriter;
  // The stations' names for the report, set by Found before their threads start.
  std::vector<std::string> fNames;

  // The writer thread's own.
  std::vector<Row> fRows;
  double fBarBytes = 0;
  int fDrawn = 0;  // lines of the board on the terminal
  bool fDirty = false;
  Clock::time_point fLastDraw;
};

}  // namespace tvx::cli
