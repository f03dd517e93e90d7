#include "cli/StationBoard.h"

#include <algorithm>
#include <cmath>

#include "app/SessionReport.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"

namespace tvx::cli {

namespace {

using pass::TJobPhase;
using pass::TStationOutcome;

// Often enough to look alive, seldom enough to cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kLiveBarWidth = 20;
constexpr int kLogBarWidth = 40;
// As wide as "abgebrochen", the longest phase or outcome word; Pad would cut anything longer.
constexpr size_t kPhaseWidth = 11;
constexpr size_t kMaxNameWidth = 24;
constexpr int kAssumedColumns = 80;

const char* PhaseText(TJobPhase phase) {
  switch (phase) {
    case TJobPhase::kFound:
      return "bereit";
    case TJobPhase::kNotNeeded:
      return "aktuell";
    case TJobPhase::kBootloader:
      return "Bootloader";
    case TJobPhase::kWriting:
      return "Schreiben";
    case TJobPhase::kVerifying:
      return "Prüfen";
    case TJobPhase::kRestarting:
      return "Neustart";
    case TJobPhase::kSaving:
      return "Sichern";
    case TJobPhase::kAwaitingBootloader:
    case TJobPhase::kReading:
    case TJobPhase::kPuttingBack:
      break;  // an update tells these by the status line only
  }
  return "";
}

const char* OutcomeText(TStationOutcome::Kind kind) {
  switch (kind) {
    case TStationOutcome::Kind::kUpdated:
      return "fertig";
    case TStationOutcome::Kind::kNotNeeded:
      return "aktuell";
    default:
      // A station that the user stopped has not failed on its own.
      return platform::InterruptRequested() ? "abgebrochen" : "Fehler";
  }
}

bool Failure(TStationOutcome::Kind kind) {
  return kind == TStationOutcome::Kind::kFailed || kind == TStationOutcome::Kind::kNotOpened;
}

// Characters as a terminal counts them: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The text cut to at most columns characters, never inside a character.
std::string Fit(const std::string& text, size_t columns) {
  // Counts characters and cuts where the first one too many begins: "Prüfen" at 3 columns stops at
  // the "f", byte 4, and gives "Prü".
  size_t used = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (used++ == columns) return text.substr(0, i);
  }
  return text;
}

// Fitting first keeps the subtraction from wrapping below zero. "Prüfen" has 7 bytes but 6
// columns, so a width of 11 adds 5 spaces.
std::string Pad(const std::string& text, size_t columns) {
  const std::string fitted = Fit(text, columns);
  return fitted + std::string(columns - Columns(fitted), ' ');
}

// A row must stay on one line, because Draw moves the cursor up by a count of rows. Text without a
// line break comes back whole.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string TimeLeft(double seconds) {
  // Rounded before it is split, so 59.6 seconds become 1:00 and not 0:60. Minutes are not carried
  // into hours: 3700 seconds give 61:40.
  const long whole = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "  noch %ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

StationBoard::StationBoard(std::FILE* out, app::ConsoleReport::Style style)
    : fOut(out),
      fMode(style == app::ConsoleReport::Style::kJson ? Mode::kJson
            : platform::EnableCursorControl(out)      ? Mode::kLive
                                                      : Mode::kLines) {
  // Started in the body, when all members are initialised, because Run uses them immediately.
  fWriter = std::thread([this] { Run(); });
}

StationBoard::~StationBoard() {
  Close();
}

// The lock is released before the join, since the writer needs it to finish. A second call finds
// nothing to join, so the destructor may follow an explicit Close.
void StationBoard::Close() {
  {
    std::lock_guard lock(fLock);
    fClosing = true;
  }
  fWake.notify_one();
  if (fWriter.joinable()) fWriter.join();
}

void StationBoard::Push(Event event) {
  {
    std::lock_guard lock(fLock);
    fQueue.push_back(std::move(event));
  }
  fWake.notify_one();
}

void StationBoard::PassStatus(const std::string& text) {
  if (app::SessionReport* report = app::SessionReport::Current()) report->Status(text);
  Push(Event(Event::Kind::kPass, 0, text, 0));
}

void StationBoard::Found(const std::vector<std::string>& stations, double barBytes) {
  // Before any station's thread starts: they only read it.
  fNames = stations;
  Event event(Event::Kind::kFound, 0, {}, static_cast<int>(std::lround(barBytes)));
  event.names = stations;
  Push(std::move(event));
}

void StationBoard::Status(size_t station, const std::string& text) {
  if (app::SessionReport* report = app::SessionReport::Current()) {
    report->Status((station < fNames.size() ? fNames[station] + ": " : "") + text);
  }
  Push(Event(Event::Kind::kStatus, station, text, 0));
}

void StationBoard::Phase(size_t station, TJobPhase phase) {
  Push(Event(Event::Kind::kPhase, station, {}, static_cast<int>(phase)));
}

void StationBoard::Progress(size_t station, int percent) {
  Push(Event(Event::Kind::kProgress, station, {}, percent));
}

void StationBoard::Outcome(size_t station, const TStationOutcome& outcome) {
  Push(Event(Event::Kind::kOutcome, station, outcome.text, static_cast<int>(outcome.kind)));
}

void StationBoard::Run() {
  std::unique_lock lock(fLock);
  for (;;) {
    if (fMode == Mode::kLive && fDirty) {
      // With a drawing still owed, the wait ends at the next redraw time even if nothing arrives.
      // After a drawing at 0 ms, events at 30 and 60 ms are applied but shown together at 100 ms.
      fWake.wait_until(lock, fLastDraw + kRedrawEvery,
                       [this] { return !fQueue.empty() || fClosing; });
    } else {
      fWake.wait(lock, [this] { return !fQueue.empty() || fClosing; });
    }
    std::deque<Event> events;
    events.swap(fQueue);
    // Copied under the lock together with the queue. If Close comes during the writing below, this
    // copy is still false and the loop runs once more, so the last drawing is not missed.
    const bool closing = fClosing;
    lock.unlock();
    for (const Event& event : events)
      Apply(event);
    if (fMode == Mode::kLive && fDirty && (closing || Clock::now() >= fLastDraw + kRedrawEvery)) {
      Draw();
    }
    std::fflush(fOut);
    lock.lock();
    // Events queued while the lock was free get another pass before the thread ends.
    if (closing && fQueue.empty()) return;
  }
}

void StationBoard::Line(const std::string& text) {
  std::fprintf(fOut, "%s\n", text.c_str());
}

void StationBoard::Apply(const Event& event) {
  if (event.kind == Event::Kind::kPass) {
    if (fMode == Mode::kJson) {
      Line("{\"status\": \"" + app::JsonEscaped(event.text) + "\"}");
      return;
    }
    if (fMode == Mode::kLive && fDrawn > 0) {
      // Above the board, which is drawn again below it.
      std::fprintf(fOut, "\x1b[%dF\x1b[J", fDrawn);
      fDrawn = 0;
      fDirty = true;
    }
    Line(event.text);
    return;
  }
  if (event.kind == Event::Kind::kFound) {
    fRows.assign(event.names.size(), Row{});
    for (size_t i = 0; i < fRows.size(); ++i)
      fRows[i].name = event.names[i];
    fBarBytes = event.value;
    fDirty = true;
    return;
  }
  if (event.station >= fRows.size()) return;
  Row& row = fRows[event.station];
  const std::string json = "{\"station\": \"" + app::JsonEscaped(row.name) + "\", ";
  switch (event.kind) {
    case Event::Kind::kStatus:
      if (fMode == Mode::kJson)
        Line(json + "\"status\": \"" + app::JsonEscaped(event.text) + "\"}");
      if (fMode == Mode::kLines) Line(row.name + ": " + event.text);
      break;
    case Event::Kind::kPhase:
      // The writing's bar starts afresh after the saving's, and so does its rate.
      if (row.phase == TJobPhase::kSaving) row.percent = -1;
      row.phase = static_cast<TJobPhase>(event.value);
      break;
    case Event::Kind::kProgress: {
      const int percent = event.value;
      if (row.percent < 0) row.barStart = event.at;
      const int before = row.percent;
      row.percent = percent;
      row.rate = app::RateOf(fBarBytes, percent,
                             std::chrono::duration<double>(event.at - row.barStart).count());
      if (fMode == Mode::kJson) Line(json + app::ProgressFields(percent, row.rate) + "}");
      // A log gets a line per tenth.
      if (fMode == Mode::kLines && (before < 0 || percent / 10 != before / 10 || percent == 100)) {
        Line(row.name + ": " + app::BarText(percent, kLogBarWidth) + app::CourseText(row.rate));
      }
      break;
    }
    case Event::Kind::kOutcome:
      row.done = true;
      row.outcome = static_cast<TStationOutcome::Kind>(event.value);
      row.outcomeText = FirstLine(event.text);
      break;
    default:
      break;
  }
  fDirty = true;
}

// The empty bar is measured from a real one, so that the text after it lines up in every row. Once
// a station is done, its outcome text takes the place of the rate.
std::string StationBoard::RowText(const Row& row, size_t nameWidth) const {
  // A station that is not written has no bar: its place stays empty.
  const std::string bar = row.percent >= 0
                              ? app::BarText(row.percent, kLiveBarWidth)
                              : std::string(Columns(app::BarText(0, kLiveBarWidth)), ' ');
  std::string text = Pad(row.name, nameWidth) + "  " +
                     Pad(row.done ? OutcomeText(row.outcome) : PhaseText(row.phase), kPhaseWidth) +
                     "  " + bar;
  if (row.done) return text + "  " + row.outcomeText;
  return text + app::CourseText(row.rate);
}

// The bar is the mean over all stations, with failed ones held at the percentage they reached: one
// updated, one failed at 40 and one running at 50 give 190 / 3 = 63. A station that needed no
// update counts as succeeded.
std::string StationBoard::TotalText(size_t nameWidth) const {
  int succeeded = 0;
  int failed = 0;
  int sum = 0;
  double left = 0;
  for (const Row& row : fRows) {
    const bool failure = row.done && Failure(row.outcome);
    failed += failure;
    succeeded += row.done && !failure;
    // Stations run side by side, so the longest remaining time counts, not the sum.
    if (!row.done) left = std::max(left, row.rate.secondsLeft);
    // What was written counts, not what was merely ended.
    sum += row.done && !failure ? 100 : std::max(row.percent, 0);
  }
  const int total = fRows.empty() ? 0 : sum / static_cast<int>(fRows.size());
  const std::string count =
      std::to_string(succeeded) + "/" + std::to_string(fRows.size()) + " fertig";
  std::string text = Pad("Gesamt", nameWidth) + "  " + Pad(count, kPhaseWidth) + "  " +
                     app::BarText(total, kLiveBarWidth);
  if (failed > 0) {
    text += "  " + std::to_string(failed) +
            (platform::InterruptRequested() ? " abgebrochen" : " mit Fehler");
  }
  if (left > 0) text += TimeLeft(left);
  return text;
}

void StationBoard::Draw() {
  // Cleared even when there are no rows, so that Run goes back to waiting without a time limit.
  fDirty = false;
  fLastDraw = Clock::now();
  if (fRows.empty()) return;
  size_t nameWidth = Columns("Gesamt");
  for (const Row& row : fRows)
    nameWidth = std::max(nameWidth, std::min(Columns(row.name), kMaxNameWidth));
  // A line as wide as the terminal would wrap and throw the redrawing off by a line.
  const int columns = platform::TerminalColumns(fOut);
  // Unknown or unusable widths of 1 or less fall back to 80, giving 79; a width of 120 gives 119.
  // The result is at least 1.
  const size_t width = static_cast<size_t>((columns > 1 ? columns : kAssumedColumns) - 1);
  std::string board;
  // Moves to the start of the board's first line. Each line is then erased before it is written,
  // so a shorter text leaves no remains of the old one.
  if (fDrawn > 0) board += "\x1b[" + std::to_string(fDrawn) + "F";
  for (const Row& row : fRows)
    board += "\x1b[2K" + Fit(RowText(row, nameWidth), width) + "\n";
  board += "\x1b[2K" + Fit(TotalText(nameWidth), width) + "\n";
  std::fputs(board.c_str(), fOut);
  // One line per station plus the total; the next drawing, or a passed status, moves up by this
  // number.
  fDrawn = static_cast<int>(fRows.size()) + 1;
}

}  // namespace tvx::cli
