#pragma once

// Every fault of the simulator at every phase of an update, and what a station's folder says of
// the station afterwards: the table that each front end is tried against, and the truth that its
// result is held to.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestNames.h"

namespace tvx::testing {

namespace fs = std::filesystem;

// A phase of the update of a station that runs its application, as the trigger that reaches it.
struct MatrixPhase {
  const char* name;
  const char* trigger;
  // A bit that flips in the flash after its verification is not the update's to see.
  bool afterVerification = false;
  // What a fault finds there besides an answer: a status, a record or an erase that the station
  // can refuse; a memory write that it can cut short.
  bool refusable = false;
  bool writes = false;
};
inline const MatrixPhase kMatrixPhases[] = {
    {"identification", "0x01"},
    {"reset", "0x02", false, true},
    {"identification after the reset", "0x01#2"},
    {"sector scan", "0xF8#3", false, true},
    {"erase", "0xF9#2", false, true},
    {"write", "0xFB#200", false, false, true},
    {"finish", "0xFD", false, true},
    {"verify reads", "0xFA#300"},
    {"restart", "0x02#2", true, true},
};

// A fault as --sim-fault takes it, before its trigger.
struct MatrixFault {
  const char* name;
  const char* kind;
  // The station leaves the bus and is not back while the command runs: nobody can put it back.
  bool takesTheStation = false;
  // What it acts on: any answer, or only a refusal or a memory write.
  enum class Needs { kAnswer, kRefusal, kWrite } needs = Needs::kAnswer;
};
inline const MatrixFault kMatrixFaults[] = {
    {"drop", "drop"},
    {"short delay", "delay=30"},
    {"long delay", "delay=6000"},
    {"corrupt", "corrupt"},
    {"corrupt length byte", "corrupt=0"},
    {"length", "length=3"},  // no answer of an update has 3 bytes
    {"refuse", "refuse", false, MatrixFault::Needs::kRefusal},
    {"short write", "short=10", false, MatrixFault::Needs::kWrite},
    {"flip", "flip=0x4001E000:3"},  // read back late, so that every earlier flip is seen
    {"vanish", "vanish", true},
    {"nocomeback", "nocomeback", true},
    {"comeback within the wait", "comeback=30"},
    {"comeback past the wait", "comeback=60000", true},
};

// As gtest names a case's parameters in listings: what --sim-fault gets, not their bytes.
inline void PrintTo(const MatrixPhase& phase, std::ostream* out) {
  *out << phase.trigger;
}
inline void PrintTo(const MatrixFault& fault, std::ostream* out) {
  *out << fault.kind;
}

inline std::string FaultSpec(const MatrixFault& fault, const MatrixPhase& phase) {
  return std::string(fault.kind) + "@" + phase.trigger;
}

// Whether the fault finds something to act on at the phase: a case where it cannot is an
// update without a fault.
inline bool ActsAt(const MatrixFault& fault, const MatrixPhase& phase) {
  switch (fault.needs) {
    case MatrixFault::Needs::kRefusal:
      return phase.refusable;
    case MatrixFault::Needs::kWrite:
      return phase.writes;
    default:
      return true;
  }
}

// Each case of the matrix is a test of its own, so that the cases run side by side.
using MatrixParam = std::tuple<MatrixPhase, MatrixFault>;
inline std::vector<MatrixParam> MatrixParams() {
  std::vector<MatrixParam> cases;
  for (const MatrixPhase& phase : kMatrixPhases) {
    for (const MatrixFault& fault : kMatrixFaults) {
      if (ActsAt(fault, phase)) cases.emplace_back(phase, fault);
    }
  }
  return cases;
}
inline auto MatrixCases() {
  return ::testing::ValuesIn(MatrixParams());
}
inline std::string MatrixCaseName(const ::testing::TestParamInfo<MatrixParam>& info) {
  return CamelName(std::get<0>(info.param).name) + "_" + CamelName(std::get<1>(info.param).name);
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The simulator lists in its state folder the faults of the run that never acted: a case whose
// fault did not act asserted nothing of it.
inline void ExpectEveryFaultActed(const fs::path& stateDir) {
  const fs::path unfired = stateDir / "unfired-faults";
  EXPECT_TRUE(fs::exists(unfired)) << unfired;
  EXPECT_EQ(ReadFile(unfired), "") << "never acted";
}

// What a station's folder says of it.
struct StationFolder {
  bool found = false;
  std::string mode;
  bool valid = false;
  uint32_t version = 0;
  std::string flash;
  // What no update may touch: the EEPROM records and the handhelds, by name.
  nlohmann::json records;
  std::map<std::string, std::string> handheldFiles;

  static StationFolder Read(const fs::path& stateDir) {
    StationFolder station;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(stateDir, ec)) {
      if (!entry.is_directory()) continue;
      const auto json =
          nlohmann::json::parse(ReadFile(entry.path() / "station.json"), nullptr, false);
      if (json.is_discarded()) return station;
      station.found = true;
      station.mode = json.value("mode", "");
      station.valid = json.value("firmwareValid", false);
      station.version = json.value("firmwareVersion", 0u);
      station.flash = ReadFile(entry.path() / "flash.bin");
      for (const char* key : {"serialNumber", "security", "settings", "dccSettings",
                              "wirelessHandhelds", "cableHandheld"}) {
        if (json.contains(key)) station.records[key] = json[key];
      }
      for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
        const std::string name = file.path().filename().string();
        if (name != "station.json" && name != "flash.bin") {
          station.handheldFiles[name] = ReadFile(file.path());
        }
      }
      break;
    }
    return station;
  }

  // Every byte that the image sets is in the flash (the image starts at the flash base).
  bool Holds(const std::vector<uint8_t>& image) const {
    if (flash.size() < image.size()) return false;
    for (size_t i = 0; i < image.size(); ++i) {
      if (image[i] != 0xFF && static_cast<uint8_t>(flash[i]) != image[i]) return false;
    }
    return true;
  }
};

// One case of the matrix: the station as it was before, and the truth its outcome is held to.
struct MatrixCase {
  const MatrixPhase& phase;
  const MatrixFault& fault;
  StationFolder before;
  std::vector<uint8_t> image;  // what the carried firmware puts into the flash

  // A bit of the flash flipped after the verification, which no update can see.
  bool FlippedLate() const {
    return phase.afterVerification && std::string(fault.kind).rfind("flip", 0) == 0;
  }

  // In its application with the carried firmware; with its flash as written, unless a bit of
  // it flipped late.
  bool RunsCarried(const StationFolder& station) const {
    return station.mode == "application" && station.valid && station.version == 0x010A &&
           (FlippedLate() || station.Holds(image));
  }

  // What any end, success or failure, must leave: a valid mark only on a whole firmware (the one
  // the station had, or the carried one); and a station whose flash was not touched as it was
  // found, unless the fault took it away.
  void ExpectTruthful(const StationFolder& station) const {
    EXPECT_TRUE(!station.valid || station.flash == before.flash || FlippedLate() ||
                station.Holds(image))
        << "marked valid, but its flash holds neither the firmware it had nor the carried one";
    if (station.flash == before.flash && !fault.takesTheStation) {
      EXPECT_TRUE(station.mode == before.mode && station.valid == before.valid &&
                  station.version == before.version)
          << "nothing was written, yet the station is left in mode " << station.mode << ", valid "
          << station.valid << ", version " << station.version;
    }
  }

  // After a plain update: the carried firmware, and nothing else touched.
  void ExpectCompleted(const StationFolder& station) const {
    EXPECT_TRUE(RunsCarried(station))
        << "after a plain update: mode " << station.mode << ", version " << station.version;
    EXPECT_EQ(station.records, before.records);
    EXPECT_TRUE(station.handheldFiles == before.handheldFiles);
  }
};

}  // namespace tvx::testing
