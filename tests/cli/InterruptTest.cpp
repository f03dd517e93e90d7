// Ctrl-C, SIGTERM and SIGKILL at the moments that matter, with stations that take as long as real
// ones: the program stops at a safe point, says where the station stands, and the next update
// completes whatever was left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "ChildProcess.h"
#include "ToolTest.h"
#include "platform/Tick.h"
#include "support/TestNames.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;

class Interrupt : public ToolTest {
 protected:
  // tvxboot with stations that take USB time, reporting in JSON lines.
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& command, int stations = 1) {
    std::vector<std::string> argv = {TVXBOOT_PATH,   "--sim=" + std::to_string(stations),
                                     "--sim-timing", "usb",
                                     "--sim-state",  Stations(),
                                     "--json"};
    argv.insert(argv.end(), command.begin(), command.end());
    auto child = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(child->Started());
    return child;
  }
  std::string Stations() const { return Path("stations").string(); }

  // The station as the next run finds it.
  json Station() {
    const Outcome listed = Sim("--json list");
    EXPECT_EQ(listed.code, 0) << listed.err;
    return json::parse(listed.out)["stations"][0];
  }

  // A plain update afterwards brings every station to the carried firmware, whatever was left.
  void UpdateCompletes(int stations = 1) {
    const Outcome update = Sim("update", stations);
    EXPECT_EQ(update.code, 0) << update.out << update.err;
    const json listed = json::parse(Sim("--json list", stations).out);
    for (const json& station : listed["stations"]) {
      EXPECT_EQ(station["mode"], "application");
      EXPECT_EQ(station["firmware_version"], "1.0A");
      EXPECT_EQ(Sim("--station " + station["serial_number"].get<std::string>() + " verify " +
                        CARRIED_HEX_PATH,
                    stations)
                    .code,
                0);
    }
  }
};

// A JSON line with a status that starts with the text, or progress of at least percent.
std::function<bool(const std::string&)> StatusIs(const std::string& text) {
  return [text](const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    return j.contains("status") && j["status"].get<std::string>().rfind(text, 0) == 0;
  };
}
std::function<bool(const std::string&)> ProgressAt(int percent) {
  return [percent](const std::string& line) {
    const json j = json::parse(line, nullptr, false);
    return j.contains("progress") && j["progress"].get<int>() >= percent;
  };
}

// Where the station stands afterwards: its mode and version (none: not looked at), and what the
// program says of it.
struct After {
  const char* mode;
  const char* version;
  const char* note;
};
const After kRestored{"application", "1.08", "läuft wieder mit ihrer bisherigen Firmware 1.08"};
const After kUnfinished{"bootloader", nullptr, "im Bootloader ohne gültige Firmware"};

struct SignalCase {
  const char* what;
  std::vector<std::string> command;  // CARRIED_HEX_PATH follows flash and verify
  std::function<bool(const std::string&)> when;
  int afterMs;  // the signal comes that long after the line
  int signal;
  After after;
};
// clang-format off
const SignalCase kSignalCases[] = {
    {"while it restarts into its bootloader", {"flash"}, StatusIs("Starten des Bootloaders"), 500,
     SIGINT, kRestored},
    {"while it is written", {"flash"}, ProgressAt(20), 0, SIGTERM, kUnfinished},
    {"while it is read back", {"flash"}, ProgressAt(70), 0, SIGINT, kUnfinished},
    {"while it restarts with the new firmware", {"flash"}, StatusIs("Neustart der Station"), 0,
     SIGINT, {"application", "1.0A", "geschrieben und geprüft"}},
    {"while comparing a station that holds the file", {"verify"}, ProgressAt(40), 0, SIGINT,
     {"application", "1.0A", "läuft wieder mit ihrer bisherigen Firmware 1.0A"}},
    {"during the update pass's writing", {"update"}, ProgressAt(20), 0, SIGINT, kUnfinished},
};
// clang-format on

// Each case a test of its own: they take a real station's time, and run side by side.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return tvx::testing::CamelName(info.param.what);
}

class SignalAt : public Interrupt, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalAt, TheFirstSignalStopsAtASafePointAndSaysWhereTheStationStands) {
  const SignalCase& c = GetParam();
  const std::string hex = CARRIED_HEX_PATH;
  if (c.command[0] == "verify") {
    ASSERT_EQ(Sim("flash " + hex).code, 0);
  }
  std::vector<std::string> command = c.command;
  if (command[0] != "update") command.push_back(hex);
  auto child = Start(command);
  ASSERT_TRUE(child->WaitForLine(c.when, 60000));
  // Inside the station's restart, which takes it 1.5 s.
  if (c.afterMs > 0) platform::Sleep(static_cast<uint32_t>(c.afterMs));
  child->Signal(c.signal);
  const ChildProcess::Ended ended = child->Wait(60000);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.code, 128 + c.signal) << ended.out << ended.err;
  const json last = json::parse(ended.out.substr(ended.out.rfind('{')));
  EXPECT_EQ(last["result"], "interrupted") << ended.out;
  EXPECT_NE(last["text"].get<std::string>().find(c.after.note), std::string::npos) << last["text"];
  const json station = Station();
  EXPECT_EQ(station["mode"], c.after.mode);
  if (c.after.version != nullptr) {
    EXPECT_EQ(station["firmware_version"], c.after.version);
  }
  UpdateCompletes();
}

INSTANTIATE_TEST_SUITE_P(Interrupt, SignalAt, ::testing::ValuesIn(kSignalCases),
                         CaseName<SignalCase>);

TEST_F(Interrupt, StopsEveryStationOfAnUpdateAtOnceAndSaysWhereEachStands) {
  auto child = Start({"update", "--force"}, 3);
  ASSERT_TRUE(child->WaitForLine(ProgressAt(20), 60000));
  child->Signal(SIGINT);
  const ChildProcess::Ended ended = child->Wait(60000);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.code, 128 + SIGINT) << ended.out << ended.err;
  const json last = json::parse(ended.out.substr(ended.out.rfind('{')));
  EXPECT_EQ(last["result"], "interrupted") << ended.out;
  // Each station was being written: each is named, with where it stands.
  const std::string text = last["text"];
  for (const char* serial : {"0000012A", "0000012B", "0000012C"}) {
    const size_t named = text.find(std::string("Travonix ") + serial + ": ");
    ASSERT_NE(named, std::string::npos) << serial << "\n" << text;
    EXPECT_NE(text.find("im Bootloader ohne gültige Firmware", named), std::string::npos) << text;
  }
  UpdateCompletes(3);
}

TEST_F(Interrupt, ASecondSignalEndsAtOnce) {
  auto child = Start({"flash", CARRIED_HEX_PATH});
  ASSERT_TRUE(child->WaitForLine(ProgressAt(20), 60000));
  child->Signal(SIGINT);
  // Two at once would be one: the second comes while the first is still being heeded.
  platform::Sleep(100);
  child->Signal(SIGINT);
  const ChildProcess::Ended ended = child->Wait(60000);
  EXPECT_EQ(ended.signal, SIGINT) << ended.code << ended.out << ended.err;
  UpdateCompletes();
}

#ifdef TVX_BOOTLOADER_PATH
// The wizard's pass in the terminal stops at a safe point too, with the code of the signal.
TEST_F(Interrupt, TheWizardsConsolePassStopsAtASafePoint) {
  ChildProcess child({TVX_BOOTLOADER_PATH, "--console", "--sim", "--sim-timing", "usb",
                      "--sim-state", Stations(), "--no-report"});
  ASSERT_TRUE(child.Started());
  const std::regex bar(R"(^\[[#.]+\] +([0-9]+) %)");
  ASSERT_TRUE(child.WaitForLine(
      [&](const std::string& line) {
        std::smatch match;
        return std::regex_search(line, match, bar) && std::stoi(match[1]) >= 20;
      },
      60000));
  child.Signal(SIGINT);
  const ChildProcess::Ended ended = child.Wait(60000);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.signal, 0) << ended.out << ended.err;
  EXPECT_EQ(ended.code, 128 + SIGINT) << ended.out << ended.err;
  UpdateCompletes();
}
#endif

// A FIFO that no one writes: the first Ctrl-C ends the wait for it, before a station is touched.
TEST_F(Interrupt, CtrlCEndsTheWaitForAFifoThatNoOneWrites) {
  const json before = Station();
  const fs::path fifo = Path("firmware.hex");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto child = Start({"flash", fifo.string()});
  // A writer that writes nothing: it can come only once the program has the FIFO open.
  int writer = -1;
  for (int i = 0; i < 1000 && writer < 0; ++i) {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) platform::Sleep(20);
  }
  ASSERT_GE(writer, 0);
  child->Signal(SIGINT);
  const ChildProcess::Ended ended = child->Wait(20000);
  ::close(writer);
  EXPECT_FALSE(ended.timedOut);
  EXPECT_EQ(ended.code, 128 + SIGINT) << ended.out << ended.err;
  EXPECT_NE((ended.out + ended.err).find("wurde abgebrochen"), std::string::npos)
      << ended.out << ended.err;
  EXPECT_EQ(Station(), before);
}

struct KillCase {
  const char* what;
  const char* command;
  std::function<bool(const std::string&)> when;
};
const KillCase kKillCases[] = {
    {"restarting into the bootloader", "flash", StatusIs("Starten des Bootloaders")},
    {"writing", "flash", ProgressAt(25)},
    {"reading back", "flash", ProgressAt(75)},
    {"restarting", "flash", StatusIs("Neustart der Station")},
    {"comparing a station that holds the file", "verify", ProgressAt(40)},
};

class KillAt : public Interrupt, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillAt, TheNextUpdateCompletes) {
  const KillCase& point = GetParam();
  const std::string hex = CARRIED_HEX_PATH;
  if (std::string(point.command) == "verify") {
    ASSERT_EQ(Sim("flash " + hex).code, 0);
  }
  auto child = Start({point.command, hex});
  ASSERT_TRUE(child->WaitForLine(point.when, 60000));
  child->Signal(SIGKILL);
  EXPECT_EQ(child->Wait(60000).signal, SIGKILL);
  UpdateCompletes();
}

INSTANTIATE_TEST_SUITE_P(Interrupt, KillAt, ::testing::ValuesIn(kKillCases), CaseName<KillCase>);

}  // namespace
}  // namespace tvx::cli::testing
