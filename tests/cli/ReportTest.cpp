// The report a run leaves: judged by what it says against the station's state folder, played
// back to the same end, found with tvxboot report, and never the cause of a failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ToolTest.h"
#include "support/FaultMatrix.h"

namespace tvx::cli::testing {
namespace {

class Report : public ToolTest {
 protected:
  std::vector<fs::path> Reports() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ReportFolder(), ec))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  // The path the run's last line names.
  static std::string Named(const Outcome& outcome) {
    const size_t at = outcome.err.rfind("Bericht: ");
    if (at == std::string::npos) return {};
    return outcome.err.substr(at + 9, outcome.err.find('\n', at) - at - 9);
  }
  // The last line of a report's part for a person that starts with start, without it.
  static std::string Field(const std::string& report, const std::string& start) {
    const size_t at = report.find("\n" + start);
    if (at == std::string::npos) return {};
    const size_t from = at + 1 + start.size();
    return report.substr(from, report.find('\n', from) - from);
  }
};

std::string WithoutRates(const std::string& text) {
  return std::regex_replace(text, std::regex(R"( +[0-9.]+ KiB/s  noch [0-9:]+)"), "");
}

// How the report names where a station stands, from the folder's fields.
std::string Stands(const tvx::testing::StationFolder& station) {
  const char* mode = station.mode == "application" ? "Anwendung" : "Bootloader";
  char version[16];
  std::snprintf(version, sizeof version, "%X.%02X", (station.version >> 8) & 0x0F,
                station.version & 0xFF);
  return std::string(mode) + ", Firmware " + version +
         (station.valid ? " gültig" : " nicht gültig");
}

TEST_F(Report, AnUpdatesReportSaysWhereTheStationStandsAndReplaysToTheSameEnd) {
  const struct {
    const char* fault;
    int code;
    const char* outcome;
  } cases[] = {
      {"", 0, "erfolgreich"},
      {"drop@0xFB", 1, "fehlgeschlagen"},        // a write that fails: erased, no valid firmware
      {"nocomeback@0xFD", 1, "fehlgeschlagen"},  // written and checked, not back from its restart
      {"refuse@0x02", 1, "fehlgeschlagen"},      // never in its bootloader, untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(Path("stations"));
    fs::remove_all(ReportFolder());
    const std::string fault = *c.fault ? std::string("--sim-fault ") + c.fault + " " : "";
    const Outcome updated = Sim(fault + "update");
    ASSERT_EQ(updated.code, c.code) << updated.out << updated.err;
    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Named(updated), reports[0].string()) << updated.err;
    const std::string report = tvx::testing::ReadFile(reports[0]);
    EXPECT_EQ(Field(report, "# Ergebnis: "), c.outcome);
    EXPECT_NE(report.find("\n# Aufruf: tvxboot --sim=1 "), std::string::npos);
    // Every status line with its time, each station's with its name.
    EXPECT_NE(report.find(" s  Suchen der Travonix...\n"), std::string::npos);
    EXPECT_NE(report.find(" s  0000012A: Starten des Bootloaders...\n"), std::string::npos);
    EXPECT_NE(report.find("\n#   hid#vid_16d0&pid_0b47#sim-1, Seriennummer 0000012A: Anwendung, "
                          "Firmware 1.08 gültig"),
              std::string::npos)
        << report.substr(0, 1500);
    // The wire's last word on the station is what its folder holds.
    const auto station = tvx::testing::StationFolder::Read(Path("stations"));
    ASSERT_TRUE(station.found);
    const std::string stands = Field(report, "#     zuletzt gemeldet: ");
    const std::string reported = stands.substr(0, stands.find(", Bootloader "));
    if (stands.find("; danach nicht mehr am Bus") == std::string::npos) {
      EXPECT_EQ(reported, Stands(station)) << report.substr(0, report.find("# Aufzeichnung"));
    } else {
      // Gone from the bus after its restart: its firmware is what the wire saw last.
      const std::string firmware = Stands(station);
      EXPECT_EQ(reported.substr(reported.find(", ")), firmware.substr(firmware.find(", ")));
    }
    if (c.code != 0) {
      // The first error and the station's end, as the console said them.
      const std::string failure = updated.err.substr(0, updated.err.find("Bericht: "));
      EXPECT_NE(report.find("# Erster Fehler:"), std::string::npos);
      const std::string said = failure.substr(failure.find("Travonix 0000012A: "));
      std::string line = said.substr(0, said.find('\n'));
      EXPECT_NE(report.find("#   " + line), std::string::npos) << line;
    }
    // Played back, the run ends as it did, and leaves no report of its own.
    const Outcome replayed = Run("--replay " + reports[0].string() + " update");
    EXPECT_EQ(replayed.code, c.code) << replayed.err;
    EXPECT_EQ(WithoutRates(replayed.out), WithoutRates(updated.out));
    const std::string told = updated.err.substr(0, updated.err.find("Bericht: "));
    EXPECT_NE(replayed.err.find(told), std::string::npos) << replayed.err;
    EXPECT_EQ(Reports().size(), 1u);
  }
}

TEST_F(Report, OnlyWhatMayWriteAStationLeavesOneAndTheNewestTwentyStay) {
  const struct {
    std::string args;
    bool leaves;
  } cases[] = {
      {"list", false},
      {"info", false},
      {"service settings", false},
      {"service serial 0x12B", true},
      {"handheld 0x0101 info", false},
      {"handheld 0x0101 lockui 1", true},
      {"handheld cable testmode on", true},
      {"--no-report update", false},
      {"update --no-report", false},
      {"verify " + std::string(CARRIED_HEX_PATH), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(ReportFolder());
    const Outcome ran = Sim(c.args);
    EXPECT_LE(ran.code, 1) << ran.err;
    EXPECT_EQ(Reports().size(), c.leaves ? 1u : 0u) << ran.err;
    EXPECT_EQ(Named(ran).empty(), !c.leaves) << ran.err;
  }

  fs::remove_all(ReportFolder());
  fs::create_directories(ReportFolder());
  // Not a report: left alone by the pruning.
  std::ofstream(ReportFolder() / "notes.txt") << "mine";
  for (int i = 0; i < 22; ++i) {
    const bool fails = i % 2 == 1;
    ASSERT_EQ(Sim(fails ? "--sim-fault refuse@0x02 update --force" : "update").code, fails ? 1 : 0);
  }
  const std::vector<fs::path> kept = Reports();
  EXPECT_EQ(kept.size(), 21u);  // twenty, and notes.txt
  EXPECT_TRUE(fs::exists(ReportFolder() / "notes.txt"));

  const Outcome listed = Run("report");
  ASSERT_EQ(listed.code, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);)
    rows.push_back(line);
  ASSERT_EQ(rows.size(), 20u) << listed.out;
  // Newest first: the last run failed.
  EXPECT_EQ(rows[0].rfind("fehlgeschlagen", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("erfolgreich", 0), 0u) << rows[1];
  const Outcome last = Run("report --last");
  ASSERT_EQ(last.code, 0);
  EXPECT_NE(rows[0].find(last.out.substr(0, last.out.size() - 1)), std::string::npos);
  // --json is taken there too.
  const Outcome json = Run("report --last --json");
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["path"], last.out.substr(0, last.out.size() - 1));
}

TEST_F(Report, AFolderThatCannotBeWrittenCostsTheReportNeverTheRun) {
  // A file where the folder would be: nothing can go there.
  fs::create_directories(Path("state"));
  std::ofstream(Path("state") / "tvx-bootloader") << "a file";
#ifdef _WIN32
  std::ofstream(Path("state") / "TVX_BootLoader") << "a file";
#endif
  const Outcome updated = Sim("update");
  EXPECT_EQ(updated.code, 0) << updated.err;
  EXPECT_NE(updated.out.find("erfolgreich abgeschlossen"), std::string::npos);
  const size_t said = updated.err.find("Kein Bericht: ");
  EXPECT_NE(said, std::string::npos) << updated.err;
  EXPECT_EQ(updated.err.find("Kein Bericht: ", said + 1), std::string::npos) << "said once";
  const auto station = tvx::testing::StationFolder::Read(Path("stations"));
  EXPECT_EQ(station.version, 0x010Au);
  EXPECT_TRUE(station.valid);
}

}  // namespace
}  // namespace tvx::cli::testing
