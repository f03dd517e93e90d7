// Ctrl-C in the middle of a backup or a restore, with a station that takes a real one's time:
// no file that looks whole is left, and the station is as found or one that an update completes.
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "ToolTest.h"
#include "cli/BackupFiles.h"
#include "platform/Tick.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;

class BackupInterrupt : public ToolTest {
 protected:
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {TVXBOOT_PATH, "--sim",       "--sim-timing",
                                     "usb",        "--sim-state", Path("stations").string(),
                                     "--json"};
    argv.insert(argv.end(), command.begin(), command.end());
    auto child = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(child->Started());
    return child;
  }
  // Stops the child with Ctrl-C once its bar reaches percent; its last JSON line.
  json InterruptAt(ChildProcess& child, int percent) {
    const bool reached = child.WaitForLine(
        [percent](const std::string& line) {
          const json j = json::parse(line, nullptr, false);
          return j.contains("progress") && j["progress"].get<int>() >= percent;
        },
        60000);
    EXPECT_TRUE(reached);
    child.Signal(SIGINT);
    const ChildProcess::Ended ended = child.Wait(60000);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.code, 128 + SIGINT) << ended.out << ended.err;
    const size_t last = ended.out.rfind('{');
    return last == std::string::npos ? json() : json::parse(ended.out.substr(last));
  }
  json Listed() const { return json::parse(Sim("--json list").out)["stations"][0]; }
  std::string Window() const { return ReadAll(Path("stations") / "0000012A" / "flash.bin"); }
};

TEST_F(BackupInterrupt, CtrlCWhileABackupReadsLeavesNoFileAndTheStationAsFound) {
  ASSERT_EQ(Sim("list").code, 0);
  const std::string found = Window();
  const fs::path file = Path("saved.hex");
  auto child = Start({"backup", file.string()});
  const json last = InterruptAt(*child, 40);
  EXPECT_EQ(last["result"], "interrupted");
  EXPECT_NE(last["text"].get<std::string>().find("läuft wieder mit ihrer bisherigen Firmware"),
            std::string::npos)
      << last;
  for (const auto& entry : fs::directory_iterator(Path("")))
    EXPECT_EQ(entry.path().extension() == ".hex" || entry.path().extension() == ".json" ||
                  entry.path().string().find(".partial") != std::string::npos,
              false)
        << entry.path();
  const json station = Listed();
  EXPECT_EQ(station["mode"], "application");
  EXPECT_EQ(station["firmware_version"], "1.08");
  EXPECT_EQ(Window(), found);
}

TEST_F(BackupInterrupt, CtrlCWhileARestoreWritesLeavesAStationThatAnUpdateCompletes) {
  const fs::path file = Path("saved.hex");
  ASSERT_EQ(Sim("backup " + file.string()).code, 0);
  ASSERT_EQ(Sim(std::string("flash ") + CARRIED_HEX_PATH).code, 0);
  auto child = Start({"restore", file.string()});
  const json last = InterruptAt(*child, 20);
  EXPECT_EQ(last["result"], "interrupted");
  EXPECT_EQ(Listed()["mode"], "bootloader");
  // The backup itself is untouched by it, and still restores.
  std::string error;
  EXPECT_TRUE(LoadBackup(file.string(), error)) << error;
  const Outcome update = Sim("update");
  EXPECT_EQ(update.code, 0) << update.out << update.err;
  EXPECT_EQ(Listed()["firmware_version"], "1.0A");
}

TEST_F(BackupInterrupt, CtrlCWhileAnUpdateSavesAStationLeavesNoFileAndTheStationAsFound) {
  ASSERT_EQ(Sim("list").code, 0);
  const std::string found = Window();
  const fs::path dir = Path("saved");
  auto child = Start({"update", "--backup", dir.string()});
  ASSERT_TRUE(child->WaitForLine(
      [](const std::string& line) {
        const json j = json::parse(line, nullptr, false);
        return j.contains("status") && j["status"] == "Sichern der bisherigen Firmware...";
      },
      60000));
  // Well inside the reading, which takes a station with USB timing about 10 s.
  platform::Sleep(3000);
  child->Signal(SIGINT);
  const ChildProcess::Ended ended = child->Wait(60000);
  EXPECT_EQ(ended.code, 128 + SIGINT) << ended.out << ended.err;
  if (fs::exists(dir / "0000012A")) {
    for (const auto& entry : fs::directory_iterator(dir / "0000012A"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
  const json station = Listed();
  EXPECT_EQ(station["mode"], "application");
  EXPECT_EQ(station["firmware_version"], "1.08");
  EXPECT_EQ(Window(), found);
}

}  // namespace
}  // namespace tvx::cli::testing
