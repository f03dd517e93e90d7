#pragma once

// Runs the real tvxboot as a script would, against simulated stations kept in a temporary state
// folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ProcessTime.h"

namespace tvx::cli::testing {

namespace fs = std::filesystem;
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ToolTest : public ::testing::Test {
 protected:
  ToolTest() : dir_(fs::temp_directory_path() / ("tvxboot-test-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The reports the runs leave go into the test's own folder, not the user's.
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", (dir_ / "state").string().c_str());
#else
    setenv("XDG_STATE_HOME", (dir_ / "state").string().c_str(), 1);
#endif
  }
  ~ToolTest() override {
    fs::remove_all(dir_);
  }

  // Runs tvxboot with the arguments (no quoting needed: no spaces in them).
  Outcome Run(const std::string& args) const {
    return RunProgram(TVXBOOT_PATH, args);
  }
  Outcome RunProgram(const std::string& program, const std::string& args) const {
    const fs::path out = dir_ / "out.txt";
    const fs::path err = dir_ / "err.txt";
    const std::string command = program + " " + args + " >" + out.string() + " 2>" + err.string() +
                                " <" + tvx::testing::kNullDevice;
    return {tvx::testing::RunShell(command), ReadAll(out), ReadAll(err)};
  }
  // The same, against the simulated stations of this test's state folder.
  Outcome Sim(const std::string& args, int stations = 1) const {
    return Run("--sim=" + std::to_string(stations) + " --sim-timing instant --sim-state " +
               (dir_ / "stations").string() + " " + args);
  }
  fs::path Path(const std::string& name) const {
    return dir_ / name;
  }
  // Where the runs' reports go.
  fs::path ReportFolder() const {
#ifdef _WIN32
    return dir_ / "state" / "TVX_BootLoader" / "Berichte";
#else
    return dir_ / "state" / "tvx-bootloader" / "reports";
#endif
  }

  // The carried firmware with one data byte changed (its record's checksum kept right).
  fs::path ChangedFirmware() const {
    std::ifstream in(CARRIED_HEX_PATH);
    std::ofstream out(Path("changed.hex"));
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!changed && line.size() > 13 && line.substr(7, 2) == "00") {
        const auto byteAt = [&](size_t i) { return std::stoi(line.substr(i, 2), nullptr, 16); };
        const int data = byteAt(9) ^ 0xFF;
        const int sum = (byteAt(line.size() - 2) + byteAt(9) - data) & 0xFF;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", data);
        line.replace(9, 2, hex);
        std::snprintf(hex, sizeof hex, "%02X", sum);
        line.replace(line.size() - 2, 2, hex);
        changed = true;
      }
      out << line << '\n';
    }
    return Path("changed.hex");
  }

 private:
  fs::path dir_;
};

}  // namespace tvx::cli::testing
