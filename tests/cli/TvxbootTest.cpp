// The tool as a script runs it: the real program against simulated stations kept in a
// temporary state folder.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "ToolTest.h"
#include "device/HexText.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "support/FaultMatrix.h"

namespace tvx::cli::testing {
namespace {

using Tvxboot = ToolTest;

TEST_F(Tvxboot, FlashThenVerifyTheSameFileThenAFileThatDiffersInOneByte) {
  const Outcome flashed = Sim(std::string("flash ") + CARRIED_HEX_PATH);
  EXPECT_EQ(flashed.code, 0) << flashed.out << flashed.err;
  EXPECT_NE(flashed.out.find("Zu schreiben: 0x40008000-"), std::string::npos) << flashed.out;

  const Outcome listed = Sim("list --json");
  ASSERT_EQ(listed.code, 0) << listed.err;
  const auto station = nlohmann::json::parse(listed.out)["stations"][0];
  EXPECT_EQ(station["mode"], "application");
  EXPECT_EQ(station["firmware_version"], "1.0A");

  EXPECT_EQ(Sim(std::string("verify ") + CARRIED_HEX_PATH).code, 0);
  const Outcome differs = Sim("verify " + ChangedFirmware().string());
  EXPECT_EQ(differs.code, 1);
  EXPECT_NE(differs.err.find("Adresse"), std::string::npos) << differs.err;
  // Comparing only leaves the station in its application.
  EXPECT_EQ(nlohmann::json::parse(Sim("list --json").out)["stations"][0]["mode"], "application");
}

TEST_F(Tvxboot, BadInputIsRefusedBeforeAnythingIsSent) {
  std::ofstream(Path("page.hex")) << "<!DOCTYPE html>\n<html><body>Firmware</body></html>\n";
  std::ofstream(Path("cut.hex")) << ":020000044000BA\n:048000000102030472\n";
  // Larger than any HEX file, without taking the room: refused by its size, unread.
  std::ofstream(Path("huge.hex")).close();
  fs::resize_file(Path("huge.hex"), 1u << 30);
  fs::create_directories(Path("folder.hex"));
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"flash " + Path("page.hex").string(), 2, "Zeile 1"},
      {"flash " + Path("cut.hex").string(), 2, "Dateiende-Satz fehlt"},
      {"flash " + Path("missing.hex").string(), 2, "wurde nicht gefunden"},
      {"flash " + Path("").string(), 2, "Die Datei " + Path("").string() + " ist ein Ordner!"},
      {"verify " + Path("folder.hex").string(), 2,
       "Die Datei " + Path("folder.hex").string() + " ist ein Ordner!"},
#ifndef _WIN32
      {"verify /dev/zero", 2, "länger als 600 Zeichen"},
#endif
      {"flash " + Path("huge.hex").string(), 2, "zu groß"},
      {"flash", 2, "genau eine"},
      // Comparing writes nothing: there is nothing to allow.
      {"verify --eeprom " + Path("page.hex").string(), 2, "Unbekannte Option: --eeprom"},
      {"list --frob", 2, "kein Argument"},
      {"frob", 2, "Unbekannter Befehl"},
      {"--station", 2, "braucht einen Wert"},
      {"update --station 0000012A", 2, "gelten hier nicht"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Sim("--trace " + Path("trace.txt").string() + " " + c.args);
    EXPECT_EQ(outcome.code, c.code) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
  }
  // Nothing went to the station.
  const std::string trace = ReadAll(Path("trace.txt"));
  EXPECT_EQ(trace.find("> 0"), std::string::npos) << trace;
}

// Only the station's map tells its window, so the station was reset to read it: the file that
// does not fit is that station's failure, and the station runs its own firmware again.
TEST_F(Tvxboot, AFileOutsideTheStationsWindowFailsTheStationAndPutsItBack) {
  std::ofstream(Path("other.hex")) << ":0400000001020304F2\n:00000001FF\n";
  const Outcome outcome = Sim("flash " + Path("other.hex").string());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_NE(outcome.err.find("außerhalb des Speichers"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("läuft wieder mit ihrer bisherigen Firmware"), std::string::npos)
      << outcome.err;
  const auto station = nlohmann::json::parse(Sim("list --json").out)["stations"][0];
  EXPECT_EQ(station["mode"], "application");
  EXPECT_EQ(station["firmware_valid"], true);
}

// The first byte where two flash images differ, or their size.
size_t FirstDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// A file of the user's own promises every byte it names, 0xFF too.
TEST_F(Tvxboot, FlashAndVerifyHoldToEveryByteTheFileNamesAlso0xFF) {
  // 0xFF over sector 9, which holds code.
  std::ofstream(Path("erased.hex"), std::ios::binary)
      << device::HexOf(0x40009000, std::vector<uint8_t>(0x1000, 0xFF)) << ":00000001FF\r\n";
  const std::string file = Path("erased.hex").string();
  ASSERT_EQ(Sim("list").code, 0);
  const auto before = tvx::testing::StationFolder::Read(Path("stations"));

  const Outcome differs = Sim("verify " + file);
  EXPECT_EQ(differs.code, 1);
  EXPECT_NE(differs.err.find("Unterschiedliche Daten in Sektor 9"), std::string::npos)
      << differs.err;
  // A plain update would pass the station over as up to date: the text names the command that
  // writes the file, which is the one run next.
  EXPECT_NE(
      differs.err.find("1.08. \"tvxboot flash " + file + "\" schreibt sie mit der Datei neu."),
      std::string::npos)
      << differs.err;

  const Outcome flashed = Sim("flash " + file);
  EXPECT_EQ(flashed.code, 0) << flashed.out << flashed.err;
  EXPECT_NE(flashed.out.find("Zu schreiben: 0x40009000-0x40009FFF (4096 Bytes)"), std::string::npos)
      << flashed.out;
  const auto after = tvx::testing::StationFolder::Read(Path("stations"));
  std::string expected = before.flash;
  std::fill_n(expected.begin() + 0x1000, 0x1000, '\xFF');
  EXPECT_EQ(FirstDifference(after.flash, expected), expected.size());
  EXPECT_EQ(after.records, before.records);
  EXPECT_EQ(Sim("verify " + file).code, 0);
}

// The EEPROM holds the station's serial number and settings.
TEST_F(Tvxboot, FlashWritesIntoTheEepromOnlyWhenAskedTo) {
  std::ofstream(Path("serial.hex"), std::ios::binary)
      << device::HexOf(0x40028000, {0x44, 0x33, 0x22, 0x11}) << ":00000001FF\r\n";
  const std::string file = Path("serial.hex").string();
  ASSERT_EQ(Sim("list").code, 0);
  const auto before = tvx::testing::StationFolder::Read(Path("stations"));

  // Only its map tells where the EEPROM is: the station is put back as it was.
  const Outcome refused = Sim("flash " + file);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("Travonix 0000012A: Die Daten 0x40028000-0x40028003 liegen im "
                             "EEPROM der Station (0x40028000-0x40028FFF)"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("nur mit --eeprom"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("läuft wieder mit ihrer bisherigen Firmware"), std::string::npos)
      << refused.err;
  const auto untouched = tvx::testing::StationFolder::Read(Path("stations"));
  EXPECT_EQ(untouched.mode, "application");
  EXPECT_TRUE(untouched.valid);
  EXPECT_EQ(untouched.records, before.records);
  EXPECT_EQ(FirstDifference(untouched.flash, before.flash), before.flash.size());

  const Outcome asked = Sim("flash --eeprom " + file);
  EXPECT_EQ(asked.code, 0) << asked.out << asked.err;
  auto written = tvx::testing::StationFolder::Read(Path("stations"));
  EXPECT_EQ(written.records["serialNumber"], 0x11223344);
  // Nothing else of the records.
  written.records["serialNumber"] = before.records["serialNumber"];
  EXPECT_EQ(written.records, before.records);
}

TEST_F(Tvxboot, AWrongSimulatorOrTraceOptionIsAUsageErrorOfBothFrontEnds) {
  std::ofstream(Path("file.txt")) << "keep me\n";
  fs::create_directories(Path("folder"));
  const std::string state = " --sim-timing instant --sim-state " + Path("stations").string();
  struct Case {
    std::string args;
    std::string message;
    bool wizardToo;  // a simulator option, read by TVX_BootLoader as well
  } cases[] = {
      {"--sim-state " + Path("file.txt").string(), "file.txt ist kein Ordner", true},
      {"--sim-state " + Path("file.txt").string() + "/stations", "kein Ordner", true},
      {"--sim=1 --sim-fault 2:drop@0x01" + state, "Station 2 gibt es nicht", true},
      {"--sim-fault 3:drop@0x01 --sim=2" + state, "Station 3 gibt es nicht", true},
      {"--sim" + state + " --trace " + Path("missing/trace.txt").string(),
       "Die Aufzeichnung " + Path("missing/trace.txt").string() +
           " kann nicht geschrieben werden: Datei oder Ordner nicht vorhanden",
       false},
      {"--sim" + state + " --trace " + Path("folder").string(), "ist ein Ordner", false},
  };
  for (const auto& c : cases) {
    const Outcome tool = Run(c.args + " list");
    EXPECT_EQ(tool.code, 2) << c.args << ": " << tool.err;
    EXPECT_NE(tool.err.find(c.message), std::string::npos) << c.args << ": " << tool.err;
#ifdef TVX_BOOTLOADER_PATH
    if (!c.wizardToo) continue;
    // In the terminal, so that a line wrongly taken never opens a window.
    const Outcome wizard = RunProgram(TVX_BOOTLOADER_PATH, c.args + " --console");
    EXPECT_EQ(wizard.code, 2) << c.args << ": " << wizard.err;
    EXPECT_NE(wizard.err.find(c.message), std::string::npos) << c.args << ": " << wizard.err;
#endif
  }
  // Nothing started: no station made in the state folder, the file as it was.
  EXPECT_FALSE(fs::exists(Path("stations")));
  EXPECT_FALSE(fs::exists(Path("stations")));
  EXPECT_FALSE(fs::exists(Path("trace.txt")));
}

// The version is told before anything is set up: no simulated station, no recording.
TEST_F(Tvxboot, BothProgramsTellTheirVersionAndTheCarriedFirmwaresBeforeAnythingElse) {
  const std::string args = "--sim --sim-state " + Path("stations").string() + " --trace " +
                           Path("trace.txt").string() + " --version";
  const std::string carried = device::VersionText(firmware::CarriedFirmwareVersion());
  const struct {
    std::string program;
    std::string name;
    std::vector<std::string> lines;
  } programs[] = {
      {TVXBOOT_PATH, "tvxboot", {args, "list " + args, "--version --frob"}},
#ifdef TVX_BOOTLOADER_PATH
      {TVX_BOOTLOADER_PATH, "TVX_BootLoader", {args, "--console --version --frob"}},
#endif
  };
  for (const auto& p : programs) {
    for (const std::string& line : p.lines) {
      const Outcome outcome = RunProgram(p.program, line);
      EXPECT_EQ(outcome.code, 0) << p.name << " " << line << ": " << outcome.err;
      EXPECT_EQ(outcome.out,
                p.name + " " + TVX_PROGRAM_VERSION + " (mitgebrachte Firmware " + carried + ")\n")
          << p.name << " " << line;
      EXPECT_EQ(outcome.err, "") << p.name << " " << line;
    }
  }
  EXPECT_FALSE(fs::exists(Path("stations")));
  EXPECT_FALSE(fs::exists(Path("trace.txt")));
}

TEST_F(Tvxboot, AStationJsonThatIsNoJsonIsToldInGerman) {
  ASSERT_EQ(Sim("list").code, 0);
  std::ofstream(Path("stations/0000012A/station.json")) << "{\n  \"mode\": }\n";
  const Outcome outcome = Sim("list");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find((fs::path("0000012A") / "station.json").string() +
                             ": kein gültiges JSON: Fehler in Zeile 2, "
                             "Spalte 11"),
            std::string::npos)
      << outcome.err;
  // The JSON parser's own text is English.
  for (const char* english : {"parse", "syntax", "error", "unexpected", "while"})
    EXPECT_EQ(outcome.err.find(english), std::string::npos) << outcome.err;
}

TEST_F(Tvxboot, TheTraceHasOneLinePerReportInBothDirections) {
  ASSERT_EQ(Sim("list --trace " + Path("trace.txt").string()).code, 0);
  std::istringstream lines(ReadAll(Path("trace.txt")));
  const std::regex format(R"((\d+\.\d{6}) (\S+) (.*))");
  const std::regex report(R"(([<>]) ([0-9a-f]{2}(?: [0-9a-f]{2})*))");
  int sent = 0;
  int received = 0;
  double last = 0;
  std::vector<std::string> others;
  // The first line says what made the trace.
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(
      first.rfind("# Aufgezeichnet mit tvxboot 1.0.10 (mitgebrachte Firmware 1.0A) unter ", 0), 0u)
      << first;
  EXPECT_NE(first.find(": tvxboot --sim=1 "), std::string::npos) << first;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    EXPECT_EQ(m[2], "hid#vid_16d0&pid_0b47#sim-1") << line;
    EXPECT_GE(std::stod(m[1]), last);
    last = std::stod(m[1]);
    const std::string rest = m[3];
    if (!std::regex_match(rest, m, report)) {
      others.push_back(rest);
      continue;
    }
    // As many bytes as the length byte says.
    const size_t bytes = (m[2].str().size() + 1) / 3;
    EXPECT_EQ(bytes, std::stoul(m[2].str().substr(0, 2), nullptr, 16)) << line;
    (m[1] == ">" ? sent : received)++;
  }
  // The identification: "02 01" out, its answer back.
  EXPECT_GE(sent, 1);
  EXPECT_GE(received, 1);
  // What a replay needs besides: the station there from the start, what the host read of it.
  ASSERT_FALSE(others.empty());
  EXPECT_EQ(others[0], "+");
  EXPECT_NE(std::find(others.begin(), others.end(), ": serial \"0000012A\""), others.end());
}

#ifndef _WIN32
TEST_F(Tvxboot, AFileIsReadOnceAndWhatWasCheckedIsWritten) {
  // A FIFO can be read once: the image must be built from the bytes that were checked.
  const std::string fifo = Path("firmware.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << ReadAll(CARRIED_HEX_PATH); });
  const Outcome flashed = Sim("flash " + fifo);
  writer.join();
  EXPECT_EQ(flashed.code, 0) << flashed.out << flashed.err;
  const auto station = nlohmann::json::parse(Sim("list --json").out)["stations"][0];
  EXPECT_EQ(station["firmware_version"], "1.0A");
  EXPECT_EQ(Sim(std::string("verify ") + CARRIED_HEX_PATH).code, 0);
}

#endif  // a FIFO is a POSIX thing

TEST_F(Tvxboot, VerifyPutsTheStationBackAndSaysSoWhenItCannot) {
  ASSERT_EQ(Sim(std::string("flash ") + CARRIED_HEX_PATH).code, 0);
  // The station's finish after the comparison is refused: it stays in its bootloader, and the
  // comparison's success is no success of the command.
  const Outcome refused = Sim(std::string("--sim-fault refuse@0xFD verify ") + CARRIED_HEX_PATH);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("Travonix 0000012A: Die Firmware der Station stimmt mit der Datei "
                             "überein.\nDie Travonix hat ihre unveränderte Firmware nicht wieder "
                             "als gültig angenommen"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("\"tvxboot update\""), std::string::npos) << refused.err;
  EXPECT_EQ(nlohmann::json::parse(Sim("list --json").out)["stations"][0]["mode"], "bootloader");
  // Which the named command completes.
  EXPECT_EQ(Sim("update").code, 0);
  EXPECT_EQ(nlohmann::json::parse(Sim("list --json").out)["stations"][0]["mode"], "application");
}

TEST_F(Tvxboot, VerifyFollowsTheStationThroughALateOrGarbledAnswerAndPutsItBack) {
  ASSERT_EQ(Sim(std::string("flash ") + CARRIED_HEX_PATH).code, 0);
  // The station acts on each of these requests; only its answer is late, cut or garbled, so
  // what it did is learnt from the station itself.
  for (const char* fault :
       {"delay=3000@0xFD", "length=9@0xFD", "corrupt=0@0x02", "length=0@0x02"}) {
    SCOPED_TRACE(fault);
    const Outcome verified =
        Sim(std::string("--sim-fault ") + fault + " verify " + CARRIED_HEX_PATH);
    EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("Die Firmware der Station stimmt mit der Datei überein."),
              std::string::npos)
        << verified.out;
    const auto station = tvx::testing::StationFolder::Read(Path("stations"));
    EXPECT_EQ(station.mode, "application");
    EXPECT_TRUE(station.valid);
    EXPECT_EQ(station.version, 0x010Au);
  }
}

// A fault whose trigger never comes, or comes to a request it cannot change, makes a run that
// looks like any other: the end of the run says so, and so does the state folder.
TEST_F(Tvxboot, SimulatedFaultsThatNeverActedAreToldAtTheEndAndInTheStateFolder) {
  const fs::path unfired = Path("stations") / "unfired-faults";
  const Outcome ran =
      Sim("--sim-fault drop@0xFA#90000,2:short=10@0x01,refuse@0xFA,2:delay=30@0x01 update", 2);
  EXPECT_EQ(ran.code, 0) << ran.err;
  const std::string expected =
      "0000012A drop@0xFA#90000\n0000012A refuse@0xFA\n"
      "0000012B drop@0xFA#90000\n0000012B 2:short=10@0x01\n0000012B refuse@0xFA\n";
  EXPECT_EQ(tvx::testing::ReadFile(unfired), expected);
  for (const char* told :
       {"Simulierter Fehler nie eingetreten: drop@0xFA#90000 (Station 0000012A)",
        "Simulierter Fehler nie eingetreten: 2:short=10@0x01 (Station 0000012B)"})
    EXPECT_NE(ran.err.find(told), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("delay=30@0x01 (Station"), std::string::npos) << ran.err;

  // A run whose faults all acted leaves the file empty; one without faults, none.
  EXPECT_EQ(Sim("--sim-fault delay=30@0x01 update --force").code, 0);
  EXPECT_TRUE(fs::exists(unfired));
  EXPECT_EQ(tvx::testing::ReadFile(unfired), "");
  const Outcome plain = Sim("list");
  EXPECT_EQ(plain.err.find("nie eingetreten"), std::string::npos) << plain.err;
  EXPECT_FALSE(fs::exists(unfired));
}

TEST_F(Tvxboot, UpdateGoesOnAfterAFailedStationAndListsEachOutcome) {
  // The second of three stations answers its identification with a mode byte that means
  // nothing: it is a failure that is named, not a station passed over.
  const Outcome outcome = Sim("--sim-fault 2:corrupt@0x01 --json update", 3);
  EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
  std::map<std::string, std::string> outcomes;
  nlohmann::json last;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) {
    last = nlohmann::json::parse(line);
    if (last.contains("outcome")) outcomes[last["station"]] = last["outcome"];
  }
  EXPECT_EQ(outcomes,
            (std::map<std::string, std::string>{
                {"0000012A", "updated"}, {"0000012B", "failed"}, {"0000012C", "updated"}}));
  EXPECT_EQ(last["result"], "failure");
  EXPECT_NE(last["text"].get<std::string>().find("Travonix 0000012B: Die Travonix meldet einen "
                                                 "unbekannten Betriebszustand"),
            std::string::npos)
      << last["text"];
  const auto stations = nlohmann::json::parse(Sim("--json list", 3).out)["stations"];
  EXPECT_EQ(stations[0]["firmware_version"], "1.0A");
  EXPECT_EQ(stations[1]["firmware_version"], "1.08");
  EXPECT_EQ(stations[2]["firmware_version"], "1.0A");
}

TEST_F(Tvxboot, StationChoiceAndExitCodes) {
  EXPECT_EQ(Run("list").code, 3);  // no simulator: no station on this machine
  EXPECT_EQ(Run("update").code, 3);
  const Outcome two = Sim(std::string("flash ") + CARRIED_HEX_PATH, 2);
  EXPECT_EQ(two.code, 2);
  EXPECT_NE(two.err.find("--station"), std::string::npos);
  const Outcome chosen = Sim(std::string("flash --station 0000012B ") + CARRIED_HEX_PATH, 2);
  EXPECT_EQ(chosen.code, 0) << chosen.err;
  const auto stations = nlohmann::json::parse(Sim("--json list", 2).out)["stations"];
  EXPECT_EQ(stations[0]["firmware_version"], "1.08");
  EXPECT_EQ(stations[1]["firmware_version"], "1.0A");
  EXPECT_EQ(Sim("info --path \"hid#vid_16d0&pid_0b47#nowhere\"").code, 3);
}

TEST_F(Tvxboot, AStationThatIsThereButCannotBeOpenedFailsTheListAndSaysTheRemedy) {
  const std::string path = "hid#vid_16d0&pid_0b47#sim-1";
#ifdef _WIN32
  // What Windows reports, its code with it; Windows has no udev.
  const std::string said = "tvxboot: Die Travonix an " + path + " lässt sich nicht öffnen: Gerät " +
                           path +
                           " kann nicht geöffnet werden: Windows meldet Fehler 5 (Zugriff "
                           "verweigert).";
  const std::string reason = "Windows meldet Fehler 5";
#else
  // The refusal, and below it the remedy as a command.
  const std::string said = "tvxboot: Die Travonix an " + path +
                           " lässt sich nicht öffnen: Keine Berechtigung für " + path +
                           ".\nDie udev-Regel 70-tvx-bootloader.rules fehlt";
  const std::string reason = "udev-Regel";
#endif
  // Alone, and beside a station that opens and is still listed in full.
  const struct {
    int stations;
    const char* args;
  } cases[] = {{1, "list"}, {2, "list"}, {2, "list --json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stations) + " " + c.args);
    const Outcome listed = Sim(std::string("--sim-fault 1:noaccess ") + c.args, c.stations);
    EXPECT_EQ(listed.code, 1);
    EXPECT_NE(listed.err.find(said), std::string::npos) << listed.err;
#ifdef _WIN32
    EXPECT_EQ(listed.err.find("udev"), std::string::npos) << listed.err;
#endif
    EXPECT_NE(listed.out.find(path), std::string::npos) << listed.out;
    if (c.stations == 2) {
      EXPECT_NE(listed.out.find("0000012B"), std::string::npos) << listed.out;
    }
  }
  const auto stations = nlohmann::json::parse(Sim("--sim-fault 1:noaccess list --json", 2).out);
  EXPECT_NE(stations["stations"][0].value("error", std::string()).find(reason), std::string::npos);
  EXPECT_EQ(stations["stations"][1]["serial_number"], "0000012B");
  // Asked for by its serial number, it is not "not found" (3) but a failure with the reason.
  const Outcome chosen = Sim("--sim-fault 1:noaccess info --station 0000012A", 2);
  EXPECT_EQ(chosen.code, 1);
  EXPECT_NE(chosen.err.find(said.substr(said.find("Die Travonix"))), std::string::npos)
      << chosen.err;
  EXPECT_EQ(Sim("--sim-fault 1:noaccess info --station 0000012B", 2).code, 0);
}

// A station that opens but never answers its identification is not listed as one that works:
// its zeros are shown for what they are, and the command fails with the reason.
TEST_F(Tvxboot, AStationThatDoesNotAnswerFailsListAndInfo) {
  const std::string said = "tvxboot: Die Travonix an hid#vid_16d0&pid_0b47#sim-1 antwortet nicht";
  const struct {
    int stations;
    const char* args;
  } cases[] = {{1, "list"}, {2, "list"},        {2, "list --json"},
               {1, "info"}, {1, "info --json"}, {2, "info --station 0000012A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stations) + " " + c.args);
    const Outcome outcome = Sim(std::string("--sim-fault 1:drop@0x01*0 ") + c.args, c.stations);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.err.find(said), std::string::npos) << outcome.err;
    if (c.stations == 2 && std::string(c.args).rfind("list", 0) == 0) {
      EXPECT_NE(outcome.out.find("0000012B"), std::string::npos) << outcome.out;
    }
  }
  EXPECT_EQ(Sim("--sim-fault 1:drop@0x01*0 info --station 0000012B", 2).code, 0);
}

TEST_F(Tvxboot, UpdateReportsEachStepAsOneJsonObjectPerLine) {
  const Outcome outcome = Sim("update --json --force");
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  int status = 0;
  int progress = 0;
  nlohmann::json last;
  for (std::string line; std::getline(lines, line);) {
    last = nlohmann::json::parse(line);
    status += last.contains("status");
    progress += last.contains("progress");
  }
  EXPECT_GE(status, 3);
  EXPECT_GE(progress, 2);
  EXPECT_EQ(last["result"], "success");
}

TEST_F(Tvxboot, InfoShowsTheSectorMapInTheBootloader) {
  // A station whose application was dropped stays in its bootloader.
  std::ofstream(Path("empty.hex")) << ":020000044000BA\n:048000000102030472\n:00000001FF\n";
  Sim("flash " + Path("empty.hex").string());
  const Outcome info = Sim("info --json");
  ASSERT_EQ(info.code, 0) << info.err;
  const auto station = nlohmann::json::parse(info.out);
  EXPECT_EQ(station["mode"], "bootloader");
  ASSERT_TRUE(station.contains("sectors"));
  EXPECT_EQ(station["sectors"][0]["address"], "0x40008000");
}

}  // namespace
}  // namespace tvx::cli::testing
