// The console's bar: what it shows and what its rate and time left say, from nothing done to
// all of it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConsoleReport.h"
#include "app/SessionReport.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "support/Written.h"
#include "trace/TraceFile.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleBar, RateAndTimeLeftFromTheFirstPercentToTheLast) {
  const struct {
    int percent;
    double elapsed;
    double bytesPerSecond;
    double secondsLeft;
    const char* course;
    const char* fields;
  } cases[] = {
      // Nothing done yet, or no time passed: nothing is known, and JSON gets numbers still.
      {0, 2.0, 0, 0, "", "\"progress\": 0, \"bytes_per_second\": 0, \"seconds_left\": 0.0"},
      {50, 0.0, 0, 0, "", "\"progress\": 50, \"bytes_per_second\": 0, \"seconds_left\": 0.0"},
      {1, 1.0, 20480, 99, "    20.0 KiB/s  noch 1:39",
       "\"progress\": 1, \"bytes_per_second\": 20480, \"seconds_left\": 99.0"},
      {50, 4.0, 256000, 4, "   250.0 KiB/s  noch 0:04",
       "\"progress\": 50, \"bytes_per_second\": 256000, \"seconds_left\": 4.0"},
      {100, 8.0, 256000, 0, "   250.0 KiB/s  noch 0:00",
       "\"progress\": 100, \"bytes_per_second\": 256000, \"seconds_left\": 0.0"},
  };
  constexpr double kTotal = 2048000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const BarRate rate = RateOf(kTotal, c.percent, c.elapsed);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond, c.bytesPerSecond);
    EXPECT_DOUBLE_EQ(rate.secondsLeft, c.secondsLeft);
    EXPECT_EQ(CourseText(rate), c.course);
    EXPECT_EQ(ProgressFields(c.percent, rate), c.fields);
  }
}

TEST(ConsoleBar, FillsInProportionAndNeverBeyondItsWidth) {
  const struct {
    int percent;
    const char* text;
  } cases[] = {
      {-5, "[..........]  -5 %"},  {0, "[..........]   0 %"},  {9, "[..........]   9 %"},
      {10, "[#.........]  10 %"},  {99, "[#########.]  99 %"}, {100, "[##########] 100 %"},
      {120, "[##########] 120 %"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BarText(c.percent, 10), c.text) << c.percent;
}

using tvx::testing::Written;

TEST(ConsoleText, JsonStringsEscapeQuotesBackslashesAndControlCharactersOnly) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"Zentrale \"TX-1\"", "Zentrale \\\"TX-1\\\""},
      {"C:\\Sicherung", "C:\\\\Sicherung"},
      {"eins\nzwei\r\t\x1f", "eins\\u000azwei\\u000d\\u0009\\u001f"},
      {" ~\x7f", " ~\x7f"},
      {"Prüfen", "Prüfen"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonEscaped(c.text), c.escaped) << c.text;
}

// A station's texts may end their lines with CR LF or CR; a terminal gets each line once, the
// station's continued lines indented, and no empty line after the last.
TEST(ConsoleText, LineEndsOfTheStationsTextsBecomeTheTerminalsOwn) {
  const struct {
    const char* text;
    const char* result;   // as a result
    const char* station;  // as a station's outcome
  } cases[] = {
      {"fertig", "fertig\n", "  Travonix 0000012A: fertig\n"},
      {"eins\r\nzwei\rdrei\nvier\r\n", "eins\nzwei\ndrei\nvier\n",
       "  Travonix 0000012A: eins\n    zwei\n    drei\n    vier\n"},
      {"\n\n", "\n\n", "  Travonix 0000012A: \n    \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsoleReport report(out, ConsoleReport::Style::kText);
    EXPECT_EQ(report.Result(true, c.text), 0);
    EXPECT_EQ(Written(out), c.result);
    std::fclose(out);
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsoleReport stations(out, ConsoleReport::Style::kText);
    stations.Station("0000012A", "updated", c.text);
    EXPECT_EQ(Written(out), c.station);
    std::fclose(out);
  }
}

// In JSON the result is an object on the report's own stream, a failure's too.
TEST(ConsoleText, JsonResultsAreObjectsWithTheirCode) {
  const struct {
    int kind;  // 0 success, 1 failure, 2 interrupted
    int code;
    const char* written;
  } cases[] = {
      {0, 0, "{\"result\": \"success\", \"text\": \"Zeile 1\\u000aZeile 2\"}\n"},
      {1, 3, "{\"result\": \"failure\", \"text\": \"Zeile 1\\u000aZeile 2\"}\n"},
      {2, 130, "{\"result\": \"interrupted\", \"text\": \"Zeile 1\\u000aZeile 2\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsoleReport report(out, ConsoleReport::Style::kJson);
    const std::string text = "Zeile 1\nZeile 2";
    const int code = c.kind == 2 ? report.Interrupted(text, 130) : report.Result(c.kind == 0, text, 3);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Written(out), c.written);
    std::fclose(out);
  }
}

// Where the run's report went, or why there is none, goes to stderr; JSON names a written
// report in its result instead.
TEST(ConsoleText, TheResultSaysWhereTheReportIs) {
  std::string error;
  auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
  ASSERT_TRUE(bus) << error;
  tvx::testing::ScopedHidBackend scoped(std::move(bus));
  const fs::path base =
      fs::path(::testing::TempDir()) / ("tvx-console-report-" + std::to_string(std::random_device()()));
  fs::create_directories(base);
  std::ofstream(base / "eine-datei") << "kein Ordner";
  const struct {
    ConsoleReport::Style style;
    fs::path folder;
    bool written;
  } cases[] = {
      {ConsoleReport::Style::kText, base / "berichte", true},
      {ConsoleReport::Style::kJson, base / "berichte", true},
      {ConsoleReport::Style::kText, base / "eine-datei" / "berichte", false},
      {ConsoleReport::Style::kJson, base / "eine-datei" / "berichte", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string() + (c.style == ConsoleReport::Style::kJson ? ", JSON" : ""));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      SessionReport session({"tvxboot 1.0", "Linux", "Simulator", "tvxboot update"},
                            std::make_shared<trace::TraceFeed>(), c.folder);
      session.Begin();
      ConsoleReport report(out, c.style);
      ::testing::internal::CaptureStderr();
      report.PassEnd({{pass::TStationOutcome::Kind::kUpdated, "0000012A", "aktualisiert", ""}},
                     true, "");
      const std::string said = ::testing::internal::GetCapturedStderr();
      const std::string written = Written(out);
      EXPECT_EQ(session.Written().empty(), !c.written);
      if (c.written) {
        // The report holds each station's outcome.
        std::ifstream file(session.Written());
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        EXPECT_NE(text.find("Travonix 0000012A"), std::string::npos) << text;
        EXPECT_NE(text.find("aktualisiert"), std::string::npos) << text;
      }
      const bool json = c.style == ConsoleReport::Style::kJson;
      if (json && c.written) {
        EXPECT_EQ(said, "");
        EXPECT_NE(written.find("\"report\": \"" + JsonEscaped(session.Written().string()) + "\""),
                  std::string::npos)
            << written;
      } else {
        EXPECT_EQ(written.find("\"report\""), std::string::npos) << written;
        EXPECT_TRUE(said.size() > 1 && said.back() == '\n') << said;
        if (c.written) {
          EXPECT_NE(said.find(session.Written().string()), std::string::npos) << said;
        }
      }
    }
    std::fclose(out);
  }
  fs::remove_all(base);
}

#ifndef _WIN32
// Whoever reads the stream meanwhile, a program wrapping the tool, gets each line as it is said.
TEST(ConsoleText, EachLineGoesOutAsItIsSaid) {
  for (const auto style : {ConsoleReport::Style::kText, ConsoleReport::Style::kJson}) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IOFBF, 1 << 16), 0);  // as a pipe's stream is
    std::string received;
    // What the pipe holds by now: the report flushed it, or it is not there.
    const auto arrived = [&] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
      const bool line = !received.empty() && received.back() == '\n';
      received.clear();
      return line;
    };
    ConsoleReport report(out, style);
    report.Status("Suchen");
    EXPECT_TRUE(arrived()) << "status";
    report.ShowBar(0);
    report.Bar(10);
    EXPECT_TRUE(arrived()) << "bar";
    report.Station("0000012A", "updated", "fertig");
    EXPECT_TRUE(arrived()) << "station";
    report.Result(true, "fertig");
    EXPECT_TRUE(arrived()) << "result";
    std::fclose(out);
    ::close(fds[0]);
  }
}
#endif

// A pass's end: each station only when there were several, then the result and its code.
TEST(ConsoleText, APassEndListsTheStationsOnlyWhenThereWereSeveral) {
  using Kind = pass::TStationOutcome::Kind;
  const pass::TStationOutcome updated{Kind::kUpdated, "0000012A", "aktualisiert", ""};
  const pass::TStationOutcome failed{Kind::kFailed, "0000012B", "Fehler beim Schreiben",
                                     "Die Station ist wie vorher."};
  const std::string success = "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.\n";
  const struct {
    std::vector<pass::TStationOutcome> outcomes;
    bool succeeded;
    int code;
    std::string written;  // a failure's text goes to stderr
  } cases[] = {
      {{updated}, true, 0, success},
      {{updated, updated}, true, 0,
       "  Travonix 0000012A: aktualisiert\n  Travonix 0000012A: aktualisiert\n" + success},
      {{updated, failed}, false, 1,
       "  Travonix 0000012A: aktualisiert\n  Travonix 0000012B: Fehler beim Schreiben\n"
       "    Die Station ist wie vorher.\n"},
      {{failed}, false, 1, ""},
      {{}, false, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcomes.size());
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsoleReport report(out, ConsoleReport::Style::kText);
    EXPECT_EQ(report.PassEnd(c.outcomes, c.succeeded, "keine Station gefunden"), c.code);
    EXPECT_EQ(Written(out), c.written);
    std::fclose(out);
  }
}

// What a bar writes where it is no terminal: a line at its start, one per tenth and one at the
// end, and nothing while it is not shown.
TEST(ConsoleBar, ALogGetsALinePerTenthFromTheStartToTheEnd) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ConsoleReport report(out, ConsoleReport::Style::kText);
    report.Bar(5);
    report.ShowBar(0);
    for (const int percent : {0, 0, 3, 9, 10, 11, 55, 99, 100, 100})
      report.Bar(percent);
    report.HideBar();
    report.Bar(50);
  }
  std::string expected;
  for (const int percent : {0, 10, 55, 99, 100})
    expected += BarText(percent, 40) + "\n";
  EXPECT_EQ(Written(out), expected);
  std::fclose(out);
}

// The rate counts the bytes the bar was first shown with, from the time it was first shown.
TEST(ConsoleBar, ALogsLinesCarryTheRateOfTheBytesTheBarStandsFor) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ConsoleReport report(out, ConsoleReport::Style::kText);
    report.ShowBar(1e9);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report.Bar(10);
    report.ShowBar(0);  // still shown: stays the bar it was
    report.Bar(20);
  }
  const std::string written = Written(out);
  const std::string withRate = R"(\[[#.]{40}\]  [12]0 %  +[0-9]+\.[0-9] KiB/s  noch [0-9]+:[0-9]{2}\n)";
  EXPECT_TRUE(std::regex_match(written, std::regex("(" + withRate + "){2}"))) << written;
  std::fclose(out);
}

// A bar shown again within a log begins with a line of its own.
TEST(ConsoleBar, ABarShownAgainStartsWithALine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ConsoleReport report(out, ConsoleReport::Style::kText);
    report.ShowBar(0);
    report.Bar(40);
    report.HideBar();
    report.ShowBar(0);
    report.Bar(41);
    report.Bar(42);
  }
  EXPECT_EQ(Written(out), BarText(40, 40) + "\n" + BarText(41, 40) + "\n");
  std::fclose(out);
}

TEST(ConsoleBar, JsonGetsAnObjectPerTenthAndAtTheEnd) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ConsoleReport report(out, ConsoleReport::Style::kJson);
    report.ShowBar(0);
    for (const int percent : {0, 0, 1, 12, 19, 100, 100})
      report.Bar(percent);
  }
  std::vector<std::string> lines;
  const std::string written = Written(out);
  for (size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(written.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << written;
  const char* starts[] = {"{\"progress\": 0, ", "{\"progress\": 12, ", "{\"progress\": 100, "};
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
  std::fclose(out);
}

#ifndef _WIN32
// On a terminal the bar stays on its line, and what follows it starts on the next.
TEST(ConsoleBar, OnATerminalTheBarKeepsItsLineUntilSomethingElseIsSaid) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);  // the bytes as written, without line feeds made into CR LF
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<size_t>(n));
  });
  std::FILE* out = ::fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  {
    ConsoleReport report(out, ConsoleReport::Style::kText);
    report.Status("Schreiben");
    report.ShowBar(0);
    report.Bar(0);
    report.Status("Warten");
    for (const int percent : {1, 1, 100})
      report.Bar(percent);
    // Shown anew, the bar does not overwrite the one before.
    report.HideBar();
    report.ShowBar(0);
    report.Bar(50);
    report.Status("Prüfen");
    report.Bar(100);
    report.Station("0000012A", "updated", "aktualisiert");
    report.Bar(100);
    report.Result(true, "fertig");
  }
  std::fclose(out);
  reader.join();
  ::close(master);
  EXPECT_EQ(received, "Schreiben\n\r" + BarText(0, 40) + "\nWarten\n\r" + BarText(1, 40) +
                          "\r" + BarText(100, 40) + "\n\r" + BarText(50, 40) +
                          "\nPrüfen\n\r" + BarText(100, 40) +
                          "\n  Travonix 0000012A: aktualisiert\n\r" + BarText(100, 40) +
                          "\nfertig\n");
}
#endif

}  // namespace
}  // namespace tvx::app
