// tvxboot update with several stations: all of them at once, each one's outcome its own.
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;

// Parses output in which every line is one JSON value. A line that is empty or holds plain text
// makes json::parse throw, so stray text on standard output fails the test. The line feed at the
// end adds no extra entry, and empty output gives an empty vector, on which a caller must not call
// back().
std::vector<json> JsonLines(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    lines.push_back(json::parse(line));
  return lines;
}

class ParallelUpdate : public ToolTest {
 protected:
  // Asks the stations themselves through a separate list run, instead of believing what update
  // reported. The number of stations must match that of the update before it. The result is keyed
  // by serial number, so the order in which stations are listed does not matter.
  std::map<std::string, std::string> Versions(int stations) {
    std::map<std::string, std::string> versions;
    const json listed = json::parse(Sim("--json list", stations).out);
    for (const json& station : listed["stations"])
      versions[station["serial_number"]] = station["firmware_version"];
    return versions;
  }
};

TEST_F(ParallelUpdate, AFaultOnOneStationLeavesTheOthersUpdatedAndTheSummaryTrue) {
  const struct {
    const char* what;
    const char* fault;  // on the second of three stations
  } cases[] = {
      {"its identification is garbled", "2:corrupt@0x01"},
      {"it vanishes while it is written", "2:vanish@0xFB#40"},
      {"it refuses the written firmware", "2:refuse@0xFD"},
      {"it does not come back from its restart", "2:nocomeback@0xFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stations' state outlives a program run, and each case ends with all three at version
    // 1.0A. Without a fresh start the next case would meet stations that are already up to date.
    fs::remove_all(Path("stations"));
    const Outcome outcome = Sim(std::string("--sim-fault ") + c.fault + " --json update", 3);
    // One failed station is enough for exit code 1, although the other two were updated.
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    std::map<std::string, std::string> outcomes;
    const std::vector<json> lines = JsonLines(outcome.out);
    for (const json& line : lines) {
      // Lines without an outcome, such as status and progress, are passed over. Should a station
      // report two outcomes, the later one is kept.
      if (line.contains("outcome")) outcomes[line["station"]] = line["outcome"];
    }
    // Comparing the whole map also fails when a station has no outcome or when an unexpected one
    // turns up.
    EXPECT_EQ(outcomes,
              (std::map<std::string, std::string>{
                  {"0000012A", "updated"}, {"0000012B", "failed"}, {"0000012C", "updated"}}));
    // back() on an empty vector is undefined, so the test must stop here if there was no output.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["result"], "failure");
    // The failure names the station that failed, and no other.
    const std::string text = lines.back()["text"];
    EXPECT_NE(text.find("Travonix 0000012B: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Travonix 0000012A"), std::string::npos) << text;
    EXPECT_EQ(text.find("Travonix 0000012C"), std::string::npos) << text;
    const auto versions = Versions(3);
    // Only the two stations without a fault are compared here. at() throws if one of them is
    // missing from the list.
    EXPECT_EQ(versions.at("0000012A"), "1.0A");
    EXPECT_EQ(versions.at("0000012C"), "1.0A");
    // And the next update completes the one that failed.
    const Outcome again = Sim("update", 3);
    // This run has neither a fault nor --force and uses the state the failed run left behind.
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(Versions(3), (std::map<std::string, std::string>{
                               {"0000012A", "1.0A"}, {"0000012B", "1.0A"}, {"0000012C", "1.0A"}}));
  }
}

TEST_F(ParallelUpdate, StationsAreWrittenAtTheSameTimeAndEachLineSaysWhichOne) {
  const Outcome outcome = Sim("--json update --force", 3);
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  // The first and last progress of each station: with the stations written side by side, one
  // starts before another has finished.
  std::map<std::string, std::pair<size_t, size_t>> spans;
  const std::vector<json> lines = JsonLines(outcome.out);
  // The position of a line in the output serves as the clock: no times are needed to tell which of
  // two events was reported first.
  for (size_t i = 0; i < lines.size(); ++i) {
    const json& line = lines[i];
    if (line.contains("progress") || line.contains("outcome")) {
      // This must come before the lookup below, because reading a missing key from a const json
      // object is undefined.
      ASSERT_TRUE(line.contains("station")) << line;
    }
    if (!line.contains("progress")) continue;
    auto [span, fresh] = spans.try_emplace(line["station"], i, i);
    span->second.second = i;
  }
  ASSERT_EQ(spans.size(), 3u);
  bool overlapping = false;
  for (const auto& [a, first] : spans) {
    // Two spans overlap when one starts strictly inside the other. With {3, 20} and {5, 22}, 5
    // lies between 3 and 20, so the result is true. With {3, 10} and {12, 20} neither start lies
    // inside the other span, so it stays false. Both orders of a pair are tried, so it does not
    // matter which station began.
    for (const auto& [b, second] : spans)
      overlapping =
          overlapping || (a != b && second.first > first.first && second.first < first.second);
  }
  EXPECT_TRUE(overlapping) << outcome.out;
  EXPECT_EQ(lines.back()["result"], "success");
}

TEST_F(ParallelUpdate, ALogGetsWholeLinesPrefixedWithTheSerialNumber) {
  const Outcome outcome = Sim("update --force", 2);
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  // The same station appears in two notations: the prefix is hexadecimal and the sentence decimal,
  // 0x12B being 299. The strings that end in a line feed also prove that nothing was appended to
  // that line by another station.
  for (const char* expected :
       {"0000012A: Starten des Bootloaders...\n",
        "0000012B: Aktualisieren der Travonix (2/2) mit der Seriennummer 299\n",
        "0000012A: [########################################] 100 %",
        "  Travonix 0000012B: aktualisiert auf Version 1.0A\n",
        "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.\n"}) {
    EXPECT_NE(outcome.out.find(expected), std::string::npos) << expected << "\n" << outcome.out;
  }
  // No bar redrawn in place: a log holds no carriage returns or escape sequences.
  EXPECT_EQ(outcome.out.find_first_of("\r\x1b"), std::string::npos) << outcome.out;
}

TEST_F(ParallelUpdate, SequentialKeepsTheWizardsOrder) {
  const Outcome outcome = Sim("--json update --force --sequential", 2);
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  // One station after the other: the second is not touched before the first is done.
  size_t firstDone = 0;
  size_t secondStarted = 0;
  const std::vector<json> lines = JsonLines(outcome.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string status = lines[i].value("status", "");
    // Keeps the last status that mentions (1/2), while the next line keeps the first that mentions
    // (2/2). In secondStarted, 0 stands for "not seen yet", which is why the assertion below
    // demands more than 0.
    if (status.find("(1/2)") != std::string::npos) firstDone = i;
    if (status.find("(2/2)") != std::string::npos && secondStarted == 0) secondStarted = i;
  }
  ASSERT_GT(secondStarted, 0u) << outcome.out;
  int progressBetween = 0;
  for (size_t i = firstDone; i < secondStarted; ++i)
    progressBetween += lines[i].contains("progress");
  EXPECT_GT(progressBetween, 0) << "the first station's writing ends before the second starts";
  EXPECT_EQ(Versions(2),
            (std::map<std::string, std::string>{{"0000012A", "1.0A"}, {"0000012B", "1.0A"}}));
}

}  // namespace
}  // namespace tvx::cli::testing
