// A station named by either of its numbers, through the real program: the serial number as
// list shows it and as the wizard's messages show it, and list choosing as the other commands do.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

class StationChoice : public ToolTest {
 protected:
  // The second of two simulated stations made to have the serial number 00000298, whose
  // digits are the first one's (0000012A) decimal number.
  void SecondIs298() {
    ASSERT_EQ(Sim("list", 2).code, 0);
    const fs::path from = Path("stations") / "0000012B";
    auto state = nlohmann::json::parse(ReadAll(from / "station.json"));
    state["usbSerial"] = "00000298";
    std::ofstream(from / "station.json") << state.dump(2);
    fs::rename(from, Path("stations") / "00000298");
  }
};

TEST_F(StationChoice, EitherNumberInAnyCaseChoosesTheStationAndItIsNamed) {
  for (const char* wanted : {"0000012B", "0000012b", "12B", "299"}) {
    SCOPED_TRACE(wanted);
    const Outcome info = Sim(std::string("--json info --station ") + wanted, 2);
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["serial_number"], "0000012B");
    EXPECT_NE(info.err.find("die Station 0000012B (Seriennummer 299) an "
                            "hid#vid_16d0&pid_0b47#sim-2"),
              std::string::npos)
        << info.err;
  }
  // The station a writing command chooses so is the one written.
  const Outcome flashed = Sim(std::string("flash --station 299 ") + CARRIED_HEX_PATH, 2);
  ASSERT_EQ(flashed.code, 0) << flashed.err;
  const auto stations = nlohmann::json::parse(Sim("--json list", 2).out)["stations"];
  EXPECT_EQ(stations[0]["firmware_version"], "1.08");
  EXPECT_EQ(stations[1]["firmware_version"], "1.0A");
  const Outcome none = Sim("info --station 300", 2);
  EXPECT_EQ(none.code, 3);
  EXPECT_NE(none.err.find("Keine Station mit der Seriennummer 300"), std::string::npos);
}

TEST_F(StationChoice, TwoStationsThatBothFitAreNamedAndNothingIsSent) {
  SecondIs298();
  for (const char* command : {"info", "service settings", "list"}) {
    SCOPED_TRACE(command);
    const Outcome both =
        Sim("--trace " + Path("trace.txt").string() + " " + command + " --station 298", 2);
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("--station 298 passt auf 2 Stationen: 0000012A (Seriennummer 298) an "
                            "hid#vid_16d0&pid_0b47#sim-1 und 00000298 (Seriennummer 664) an "
                            "hid#vid_16d0&pid_0b47#sim-2; wählen Sie eine mit --path PFAD."),
              std::string::npos)
        << both.err;
    EXPECT_EQ(ReadAll(Path("trace.txt")).find("> "), std::string::npos);
  }
  // Written as list shows it, each is one of them.
  const Outcome exact = Sim("--json info --station 00000298", 2);
  ASSERT_EQ(exact.code, 0) << exact.err;
  EXPECT_EQ(nlohmann::json::parse(exact.out)["serial_number"], "00000298");
}

TEST_F(StationChoice, ListShowsOnlyTheStationChosen) {
  const struct {
    const char* option;
    const char* value;
    int code;
    const char* serial;  // of the one listed
  } cases[] = {
      {"--station", "0000012b", 0, "0000012B"},
      {"--station", "298", 0, "0000012A"},
      {"--path", "hid#vid_16d0&pid_0b47#SIM-2", 0, "0000012B"},
      {"--station", "300", 3, nullptr},
      {"--path", "hid#vid_16d0&pid_0b47#sim-9", 3, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    const Outcome listed = Sim(std::string("--json list ") + c.option + " \"" + c.value + "\"", 2);
    EXPECT_EQ(listed.code, c.code) << listed.err;
    if (c.serial == nullptr) {
      EXPECT_EQ(listed.out, "");
      continue;
    }
    const auto stations = nlohmann::json::parse(listed.out)["stations"];
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0]["serial_number"], c.serial);
  }
}

}  // namespace
}  // namespace tvx::cli::testing
