// The board of many stations on a terminal: a pseudo-terminal of known width receives it, and a
// small screen model replays the cursor movements to see what the user is left looking at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/SessionReport.h"
#include "cli/StationBoard.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "trace/TraceFile.h"
#include "support/ProcessTime.h"

namespace tvx::cli::testing {
namespace {

using pass::TJobPhase;
using pass::TStationOutcome;

// What a terminal shows after the output: line feeds, carriage returns, "cursor to the start of
// the n-th line up", "erase the line" and "erase to the end of the screen".
std::vector<std::string> Screen(const std::string& output) {
  std::map<int, std::string> lines;
  int row = 0;
  const std::regex escape("^\x1b\\[(\\d*)([A-Za-z])");
  for (size_t at = 0; at < output.size();) {
    std::smatch match;
    const std::string rest = output.substr(at, 16);
    if (std::regex_search(rest, match, escape)) {
      // 0 counts as 1, as terminals take it; the cursor stops at the top line.
      const int n = std::max(match[1].length() > 0 ? std::stoi(match[1]) : 1, 1);
      const char what = match[2].str()[0];
      if (what == 'F') row = std::max(row - n, 0);
      if (what == 'K') lines[row].clear();
      if (what == 'J') lines.erase(lines.lower_bound(row), lines.end());
      at += static_cast<size_t>(match.length(0));
      continue;
    }
    const char c = output[at++];
    if (c == '\n') {
      ++row;
    } else if (c != '\r') {
      lines[row] += c;
    }
  }
  std::vector<std::string> screen;
  for (const auto& [number, text] : lines)
    screen.push_back(text);
  return screen;
}

// Characters as the terminal counts them.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text)
    columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 40;
    ioctl(slave, TIOCSWINSZ, &size);
    out_ = fdopen(slave, "w");
    // Drained all along: a full terminal would stop the board's writer.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
        received_.append(buffer, static_cast<size_t>(n));
    });
  }
  ~Terminal() {
    if (out_ != nullptr) std::fclose(out_);
    if (reader_.joinable()) reader_.join();
    close(master_);
  }
  std::FILE* Out() { return out_; }
  // Everything written, once the writing side is closed.
  std::string Received() {
    std::fclose(out_);
    out_ = nullptr;
    reader_.join();
    return received_;
  }

 private:
  int master_ = -1;
  std::FILE* out_ = nullptr;
  std::thread reader_;
  std::string received_;
};

TEST(StationBoard, OnATerminalEachStationKeepsOneLineThatFitsTheWidth) {
  setenv("TERM", "xterm", 1);
  constexpr unsigned short kWidth = 100;
  Terminal terminal(kWidth);
  const std::string unopened = "hid#vid_16d0&pid_0b47#a-port-with-a-very-long-name";
  {
    StationBoard board(terminal.Out(), app::ConsoleReport::Style::kText);
    board.PassStatus("Suchen der Travonix...");
    board.PassStatus("4 Stationen gefunden");
    board.Found({"0000012A", "0000012B", "0000012C", unopened}, 100000);
    board.Outcome(3, {TStationOutcome::Kind::kNotOpened, unopened,
                      "lässt sich nicht öffnen: Zugriff verweigert"});
    // Between its redraws the writer waits, it does not spin.
    const auto start = std::chrono::steady_clock::now();
    const double processorBefore = tvx::testing::ProcessorSeconds();
    for (int percent = 0; percent <= 100; percent += 5) {
      board.Phase(0, percent < 50 ? TJobPhase::kWriting : TJobPhase::kVerifying);
      board.Progress(0, percent);
      board.Progress(1, percent / 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(processor, 0.5 * wall) << processor << " s of processor in " << wall << " s";
    // A line of the pass goes above the board, which is drawn again below it.
    board.PassStatus("Neustart der Stationen...");
    board.Phase(1, TJobPhase::kWriting);
    board.Phase(2, TJobPhase::kNotNeeded);
    board.Outcome(2, {TStationOutcome::Kind::kNotNeeded, "0000012C", "schon aktuell"});
    board.Outcome(0,
                  {TStationOutcome::Kind::kUpdated, "0000012A", "aktualisiert auf Version 1.0A"});
    board.Close();
  }
  const std::string output = terminal.Received();
  const std::vector<std::string> screen = Screen(output);
  // The pass's line, then the board in its last state and nothing else: every redraw landed on
  // the lines before it.
  ASSERT_EQ(screen.size(), 8u) << output;
  EXPECT_EQ(screen[0], "Suchen der Travonix...");
  EXPECT_EQ(screen[1], "4 Stationen gefunden");
  EXPECT_EQ(screen[2], "Neustart der Stationen...");
  const struct {
    const char* start;
    const char* contains;
  } rows[] = {
      {"0000012A ", "fertig"},   {"0000012B ", "Schreiben"},
      {"0000012C ", "aktuell"},  {"hid#vid_16d0&pid_0b47#a-", "Fehler"},
      {"Gesamt ", "2/4 fertig"},
  };
  EXPECT_NE(screen[3].find("aktualisiert auf Version 1.0A"), std::string::npos) << screen[3];
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string& line = screen[i + 3];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind(rows[i].start, 0), 0u);
    EXPECT_NE(line.find(rows[i].contains), std::string::npos);
    EXPECT_LT(Columns(line), kWidth);
  }
  EXPECT_NE(screen[3].find("100 %"), std::string::npos);
  EXPECT_NE(screen[4].find(" 50 %"), std::string::npos);
  // A station that is not written shows no bar.
  EXPECT_EQ(screen[5].find('%'), std::string::npos);
  EXPECT_NE(screen[7].find("1 mit Fehler"), std::string::npos) << screen[7];
  // The station still writing says how long it has left, and so does the total.
  EXPECT_TRUE(std::regex_search(screen[7], std::regex("  noch \\d+:\\d\\d$"))) << screen[7];
}

// Nothing failed and nothing left to wait for: the total says neither. A bar at its start is a
// bar. A terminal too narrow to tell its width gets lines of the assumed width.
TEST(StationBoard, OnATerminalTheTotalSaysOnlyWhatIsSo) {
  setenv("TERM", "xterm", 1);
  for (const unsigned short width : std::initializer_list<unsigned short>{60, 1}) {
    SCOPED_TRACE(width);
    Terminal terminal(width);
    {
      StationBoard board(terminal.Out(), app::ConsoleReport::Style::kText);
      board.Found({"0000012A", "0000012B"}, 100000);
      board.Outcome(0, {TStationOutcome::Kind::kUpdated, "0000012A", "aktualisiert"});
      board.Phase(1, TJobPhase::kWriting);
      board.Progress(1, 0);
      board.Close();
    }
    const std::vector<std::string> screen = Screen(terminal.Received());
    ASSERT_EQ(screen.size(), 3u);
    EXPECT_NE(screen[1].find("[....................]   0 %"), std::string::npos) << screen[1];
    EXPECT_EQ(screen[2].rfind("Gesamt ", 0), 0u) << screen[2];
    EXPECT_NE(screen[2].find("1/2 fertig"), std::string::npos) << screen[2];
    EXPECT_EQ(screen[2].find("Fehler"), std::string::npos) << screen[2];
    EXPECT_EQ(screen[2].find("noch"), std::string::npos) << screen[2];
  }
}

// A pipe whose other end is read all along, as a log file's writer would see it.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(fds), 0);
    in_ = fds[0];
    out_ = ::fdopen(fds[1], "w");
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(in_, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~Pipe() {
    if (out_ != nullptr) std::fclose(out_);
    if (reader_.joinable()) reader_.join();
    ::close(in_);
  }
  std::FILE* Out() { return out_; }
  // Whether what arrived so far is text, within a generous time.
  bool Holds(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (received_ == text) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Everything written, once the writing side is closed.
  std::string Received() {
    std::fclose(out_);
    out_ = nullptr;
    reader_.join();
    return received_;
  }

 private:
  int in_ = -1;
  std::FILE* out_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::string received_;
};

// In a log each station's lines carry its name; its bar gets a line at its start, one per tenth
// and one at its end. Each line goes out as it is reported, and the writer waits without
// spinning in between. A board that is not closed writes everything when it goes.
TEST(StationBoard, InALogEachStationsLinesCarryItsNameAndGoOutAtOnce) {
  Pipe log;
  std::string expected = "Suchen der Travonix...\n0000012B: Schreiben der Firmware\n";
  for (const int percent : {0, 10, 20, 99, 100})
    expected += "0000012A: " + app::BarText(percent, 40) + "\n";
  {
    StationBoard board(log.Out(), app::ConsoleReport::Style::kText);
    board.PassStatus("Suchen der Travonix...");
    // What comes once the writer waits wakes it.
    EXPECT_TRUE(log.Holds("Suchen der Travonix...\n"));
    board.Found({"0000012A", "0000012B"}, 0);
    board.Status(1, "Schreiben der Firmware");
    for (const int percent : {0, 4, 10, 19, 20, 99, 100})
      board.Progress(0, percent);
    board.Status(2, "von keiner Station");  // one past the last
    EXPECT_TRUE(log.Holds(expected));

    const auto start = std::chrono::steady_clock::now();
    const double processorBefore = tvx::testing::ProcessorSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
    board.Status(0, "Neustart");
  }
  EXPECT_EQ(log.Received(), expected + "0000012A: Neustart\n");
}

// A bar's rate runs from its first report: time spent at 0 % counts.
TEST(StationBoard, ARatesTimeRunsFromTheBarsFirstReport) {
  Pipe log;
  {
    StationBoard board(log.Out(), app::ConsoleReport::Style::kText);
    board.Found({"0000012A"}, 102400);
    board.Progress(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    board.Progress(0, 0);
    board.Progress(0, 50);
  }
  const std::string written = log.Received();
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(written, rate, std::regex(R"(50 %  +([0-9.]+) KiB/s)"))) << written;
  // Half of 100 KiB in 0.2 s or more.
  EXPECT_LE(std::stod(rate[1]), 250.0) << written;
}

// The run's report notes each station's status with its name, one of no station as it is.
TEST(StationBoard, TheRunsReportNotesEachStatusWithItsStationsName) {
  std::string error;
  auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
  ASSERT_TRUE(bus) << error;
  tvx::testing::ScopedHidBackend scoped(std::move(bus));
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("tvx-board-report-" + std::to_string(std::random_device()()));
  std::string text;
  {
    app::SessionReport session({"tvxboot 1.0", "Linux", "Simulator", "tvxboot update"},
                               std::make_shared<trace::TraceFeed>(), folder);
    session.Begin();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      StationBoard board(out, app::ConsoleReport::Style::kText);
      board.Found({"0000012A"}, 0);
      board.Status(0, "Schreiben der Firmware");
      board.Status(1, "Warten auf die Stationen");  // one past the last
    }
    std::fclose(out);
    session.End(true, "fertig");
    ASSERT_FALSE(session.Written().empty());
    std::ifstream file(session.Written());
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  std::filesystem::remove_all(folder);
  EXPECT_NE(text.find("0000012A: Schreiben der Firmware"), std::string::npos) << text;
  const size_t waiting = text.find("Warten auf die Stationen");
  ASSERT_NE(waiting, std::string::npos) << text;
  EXPECT_EQ(text.find(": Warten auf die Stationen"), std::string::npos) << text;
}

// In JSON every report is an object of its own, a station's with its name.
TEST(StationBoard, InJsonEachReportIsAnObject) {
  Pipe json;
  {
    StationBoard board(json.Out(), app::ConsoleReport::Style::kJson);
    board.PassStatus("Suchen \"der\" Travonix...");
    board.Found({"0000012A"}, 0);
    board.Status(0, "Schreiben");
    board.Progress(0, 100);
    board.Outcome(0, {TStationOutcome::Kind::kUpdated, "0000012A", "fertig"});
  }
  EXPECT_EQ(json.Received(),
            "{\"status\": \"Suchen \\\"der\\\" Travonix...\"}\n"
            "{\"station\": \"0000012A\", \"status\": \"Schreiben\"}\n"
            "{\"station\": \"0000012A\", " +
                app::ProgressFields(100, {}) + "}\n");
}

}  // namespace
}  // namespace tvx::cli::testing
