/*
 * Feeds argument lists to ParseSimCommandLine and checks either the German error text or the
 * parsed options. The fixture builds a directory with one folder and one plain file, so that
 * --sim-state can be pointed at both kinds of path. A refused line is judged by a fragment of its
 * error, an accepted one by an empty error and the requested flag. One test also hands the options
 * to SimBus::Create, to show that parser and bus count stations alike.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/SimCommandLine.h"

namespace tvx::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SimCommandLineTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side apart. Tests within one process share
  // the path, so whatever is left there is cleared first.
  SimCommandLineTest()
      : dir_(fs::temp_directory_path() / ("tvx-simline-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "file.txt") << "keep me\n";
  }
  ~SimCommandLineTest() override { fs::remove_all(dir_); }

  static SimCommandLine Parse(const std::vector<std::string>& args) {
    return ParseSimCommandLine(args, nullptr, TimingProfile::Instant());
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(SimCommandLineTest, WhatTheSimulatorCannotDoIsRefusedWhenTheLineIsRead) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--sim=0"}, "1 bis 64"},
      {{"--sim-timing", "fast"}, "weder instant noch usb"},
      {{"--sim-state", Path("file.txt")}, "file.txt ist kein Ordner"},
      {{"--sim-state=" + Path("file.txt") + "/stations"}, "ein Teil des Pfades ist kein Ordner"},
      // One station unless --sim=N says otherwise, wherever it stands.
      {{"--sim-fault", "2:drop@0x01"}, "Station 2 gibt es nicht, simuliert wird nur 1 Station"},
      {{"--sim=1", "--sim-fault", "2:drop@0x01"}, "Station 2 gibt es nicht"},
      {{"--sim-fault", "1:drop@0x01,3:refuse@0xFD", "--sim=2"},
       "Station 3 gibt es nicht, simuliert werden nur 2 Stationen"},
      {{"--sim=2", "--sim-fault", "drop@0x01", "--sim-fault=64:vanish"}, "Station 64"},
  };
  for (const Case& c : cases) {
    const SimCommandLine line = Parse(c.args);
    EXPECT_THAT(line.error, HasSubstr(c.error)) << c.args.front();
  }
  // Two of the refused lines name this file as a state folder or as part of the path to one;
  // refusing them must not have altered it.
  std::string kept;
  std::getline(std::ifstream(Path("file.txt")) >> std::ws, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST_F(SimCommandLineTest, WhatItCanDoIsTaken) {
  const std::vector<std::vector<std::string>> lines = {
      {"--sim-state", Path("folder")},
      {"--sim-state", Path("not/yet/there")},  // made when the simulator starts
      {"--sim-fault", "2:drop@0x01", "--sim=2"},
      {"--sim=3", "--sim-fault", "3:vanish,drop@0xF8"},
  };
  for (const auto& args : lines) {
    const SimCommandLine line = Parse(args);
    EXPECT_EQ(line.error, "") << args.front() << " " << args.back();
    EXPECT_TRUE(line.requested);
  }
  // Parsing alone creates nothing, not even the topmost missing folder of the accepted path.
  EXPECT_FALSE(fs::exists(Path("not")));
}

TEST_F(SimCommandLineTest, AStateFolderWithMoreStationsStillSimulatesAsManyAsSimSays) {
  // The check for a fault's station counts as the simulator does: a folder with three stations
  // gives one without --sim=3.
  {
    // The bus is a temporary that is gone after the assertion, so the folder is free again when
    // the next bus opens it.
    const SimCommandLine three = Parse({"--sim=3", "--sim-state", Path("folder")});
    std::string error;
    ASSERT_NE(SimBus::Create(three.options, error), nullptr) << error;
  }
  const SimCommandLine plain = Parse({"--sim-state", Path("folder")});
  std::string error;
  const auto bus = SimBus::Create(plain.options, error);
  ASSERT_NE(bus, nullptr) << error;
  EXPECT_EQ(bus->StationCount(), 1);
  // Station 2 exists in the folder, yet the count without --sim is 1, so a fault for it is
  // refused. With --sim=3 a fault for station 3 passes.
  EXPECT_THAT(Parse({"--sim-state", Path("folder"), "--sim-fault", "2:drop@0x01"}).error,
              HasSubstr("Station 2 gibt es nicht"));
  EXPECT_EQ(Parse({"--sim=3", "--sim-state", Path("folder"), "--sim-fault", "3:drop@0x01"}).error,
            "");
}

}  // namespace
}  // namespace tvx::sim
