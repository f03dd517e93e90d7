// Sessions recorded from simulated stations (tests/traces, made by scripts/record-traces.sh),
// played back through the programs as an owner's recording would be.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

struct Session {
  std::string name;
  std::string program;
  std::string command;
  int exit = -1;
  uintmax_t size = 0;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What may differ between two runs of the same session: line ends, transfer rates and the time
// left, and where tests/traces lies.
std::string Normal(std::string text) {
  text = Replace(std::move(text), "\r", "");
  // What made a recording, which its replay shows first.
  text = std::regex_replace(text, std::regex("(^|\n)Wiedergabe: [^\n]*\n"), "$1");
  text = Replace(std::move(text), TVX_TRACES_DIR, "@TRACES@");
  return std::regex_replace(text, std::regex(R"( +[0-9.]+ KiB/s  noch [0-9:]+)"), "");
}

std::vector<Session> Sessions() {
  std::vector<Session> sessions;
  for (const auto& entry : fs::directory_iterator(TVX_TRACES_DIR)) {
    if (entry.path().extension() != ".trace") continue;
    Session session;
    session.name = entry.path().stem().string();
    session.size = entry.file_size();
    std::ifstream file(entry.path());
    const std::regex header(R"(# (program|command|exit): (.*))");
    for (std::string line; std::getline(file, line) && line.rfind('#', 0) == 0;) {
      std::smatch m;
      if (!std::regex_match(line, m, header)) continue;
      if (m[1] == "program") session.program = m[2];
      if (m[1] == "command") session.command = m[2];
      if (m[1] == "exit") session.exit = std::stoi(m[2]);
    }
    sessions.push_back(session);
  }
  return sessions;
}

class Replay : public ToolTest {
 protected:
  Outcome Play(const std::string& program, const std::string& trace, const std::string& args) {
    std::string path = TVXBOOT_PATH;
    if (program == "TVX_BootLoader") {
#ifdef TVX_BOOTLOADER_PATH
      path = TVX_BOOTLOADER_PATH;
#else
      return {};
#endif
    }
    return RunProgram(path, "--replay " + std::string(TVX_TRACES_DIR) + "/" + trace + " " +
                                Replace(args, "@TRACES@", TVX_TRACES_DIR));
  }
};

TEST_F(Replay, EveryRecordedSessionPlaysBackAsItWasRecorded) {
  const std::vector<Session> sessions = Sessions();
  ASSERT_GE(sessions.size(), 8u);
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name + ": " + session.program + " " + session.command);
    ASSERT_FALSE(session.program.empty() || session.command.empty() || session.exit < 0);
#ifndef TVX_BOOTLOADER_PATH
    if (session.program == "TVX_BootLoader") continue;
#endif
    const std::string expectedOut = ReadAll(fs::path(TVX_TRACES_DIR) / (session.name + ".out"));
    const std::string expectedErr = ReadAll(fs::path(TVX_TRACES_DIR) / (session.name + ".err"));
    std::vector<std::string> timings = {""};
    // The short ones also at the pace they were recorded at.
    if (session.size < 100'000) timings.push_back(" --replay-timing recorded");
    for (const std::string& timing : timings) {
      SCOPED_TRACE(timing);
      const Outcome played =
          Play(session.program, session.name + ".trace", session.command + timing);
      EXPECT_EQ(played.code, session.exit) << played.err;
      EXPECT_EQ(Normal(played.out), Normal(expectedOut));
      EXPECT_EQ(Normal(played.err), Normal(expectedErr));
    }
  }
}

// The file written is not the one recorded: the replay stops at the first request that carries
// the changed byte, names its line, and the command fails.
TEST_F(Replay, AChangedFirmwareFileStopsAtTheFirstDifferingRequest) {
  const Outcome played = Play("tvxboot", "flash.trace", "flash @TRACES@/small-changed.hex");
  EXPECT_EQ(played.code, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      played.err, m,
      std::regex(
          R"(Aufzeichnung Zeile (\d+), Station (\S+): erwartet > ([0-9a-f ]+), gesendet > ([0-9a-f ]+)\.)")))
      << played.err;
  const std::string expected = m[3];
  const std::string sent = m[4];
  // That line of the trace is the request the message quotes.
  std::ifstream trace(fs::path(TVX_TRACES_DIR) / "flash.trace");
  std::string line;
  for (int n = std::stoi(m[1]); n > 0 && std::getline(trace, line); --n) {
  }
  EXPECT_EQ(line.substr(line.find(' ') + 1), m[2].str() + " > " + expected);
  // Everything before it went as recorded: the two differ in the one changed byte alone.
  ASSERT_EQ(sent.size(), expected.size());
  int differing = 0;
  for (size_t i = 0; i < sent.size(); i += 3)
    differing += sent.compare(i, 2, expected, i, 2) != 0;
  EXPECT_EQ(differing, 1) << "sent " << sent << "\nrecorded " << expected;
}

TEST_F(Replay, WhatCannotBeReplayedIsRefusedBeforeAnythingIsSent) {
  std::ofstream(Path("bad.trace")) << "0.000000 hid#vid_16d0&pid_0b47#sim-1 +\n"
                                      "0.100000 hid#vid_16d0&pid_0b47#sim-1 > 02 0x 01\n";
  std::ofstream(Path("empty.trace")).close();
  fs::create_directories(Path("folder.trace"));
  const std::string station = "hid#vid_16d0&pid_0b47#sim-1";
  std::ofstream(Path("length.trace")) << "0.000000 " << station << " +\n"
                                      << "0.100000 " << station << " > 02 01\n"
                                      << "0.200000 " << station << " < 05 01 07\n";
  // Not "nul.trace": Windows takes any file of that name for its null device.
  std::ofstream(Path("zero-in-path.trace")) << "0.000000 hid#vid_16d0&pid_0b47#sim%00-1 +\n";
  // A recorded session with one answer line written twice: the station answered once.
  {
    std::ifstream recorded(fs::path(TVX_TRACES_DIR) / "info.trace");
    std::ofstream doubled(Path("doubled.trace"));
    bool copied = false;
    for (std::string line; std::getline(recorded, line);) {
      doubled << line << '\n';
      if (!copied && line.find(" < ") != std::string::npos) {
        doubled << line << '\n';
        copied = true;
      }
    }
  }
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"--replay " + Path("missing.trace").string() + " list", "gibt es nicht"},
      {"--replay " + Path("folder.trace").string() + " list",
       "Die Aufzeichnung " + Path("folder.trace").string() + " ist ein Ordner."},
      {"--replay " + Path("empty.trace").string() + " list",
       "Die Aufzeichnung " + Path("empty.trace").string() + " ist leer."},
      {"--replay " + Path("bad.trace").string() + " list", "Zeile 2: kein Bericht"},
      {"--replay " + Path("length.trace").string() + " list",
       "Zeile 3: das Längenbyte sagt 5, der Rahmen hat 3 Bytes."},
      {"--replay " + Path("zero-in-path.trace").string() + " list", "Zeile 1: kein gültiger Gerätepfad"},
      {"--replay " + Path("doubled.trace").string() + " info",
       "Zeile 10: dieselbe Antwort wie Zeile 9 noch einmal, ohne Anfrage dazwischen."},
      {"--replay " + Path("bad.trace").string() + " --sim list", "schließen einander aus"},
      {"--replay-timing recorded list", "nur mit --replay"},
      {"--replay " + Path("bad.trace").string() + " --replay-timing slow list",
       "weder fast noch recorded"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.code, 2) << c.args << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << "\n" << outcome.err;
  }
}

}  // namespace
}  // namespace tvx::cli::testing
