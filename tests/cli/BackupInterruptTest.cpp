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

// Two of our programs saving into one folder at once, each from a station of its own with the
// same serial number: neither breaks or removes the other's backup.
class BackupsAtOnce : public BackupInterrupt {
 protected:
  std::string StateOf(int i) const { return Path("stations" + std::to_string(i)).string(); }
  std::string Window(int i) const {
    return ReadAll(fs::path(StateOf(i)) / "0000012A" / "flash.bin");
  }
  // The two stations, alike but for the last byte of the second one's flash, outside any
  // firmware, and what each holds.
  void TwoStations() {
    for (int i : {0, 1}) {
      ASSERT_EQ(Run("--sim --sim-timing instant --sim-state " + StateOf(i) + " list").code, 0);
      if (i == 1) {
        std::fstream flash(fs::path(StateOf(i)) / "0000012A" / "flash.bin",
                           std::ios::in | std::ios::out | std::ios::binary);
        flash.seekp(0x1FFFF);
        flash.put('\x5A');
      }
      found_[i] = Window(i);
    }
    ASSERT_NE(found_[0], found_[1]);
  }
  // Both at once; each one's end.
  std::vector<ChildProcess::Ended> BothRun(const std::vector<std::string>& command) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i : {0, 1}) {
      std::vector<std::string> argv = {TVXBOOT_PATH, "--sim",       "--sim-timing",
                                       "instant",    "--sim-state", StateOf(i)};
      argv.insert(argv.end(), command.begin(), command.end());
      children.push_back(std::make_unique<ChildProcess>(argv));
    }
    std::vector<ChildProcess::Ended> ended;
    for (auto& child : children)
      ended.push_back(child->Wait(60000));
    return ended;
  }
  // The backup holds exactly what one of the stations held; which one.
  int WhoseIs(const fs::path& file) const {
    std::string error;
    const auto backup = LoadBackup(file.string(), error);
    EXPECT_TRUE(backup) << file << ": " << error;
    if (!backup) return -1;
    std::string flash;
    for (const device::TSectorCopy& sector : backup->Copy.Sectors) {
      if (!sector.IsEEProm()) flash.append(sector.Bytes.begin(), sector.Bytes.end());
    }
    for (int i : {0, 1}) {
      if (found_[i].compare(0, flash.size(), flash) == 0) return i;
    }
    return -1;
  }
  static void NoPartialIn(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
  std::string found_[2];
};

TEST_F(BackupsAtOnce, OneNameTakesOneWholePairAndTheOtherIsToldItWasNotSaved) {
  TwoStations();
  const fs::path file = Path("same.hex");
  const auto ended = BothRun({"backup", file.string()});
  int saved = -1;
  for (int i : {0, 1}) {
    EXPECT_FALSE(ended[static_cast<size_t>(i)].timedOut);
    if (ended[static_cast<size_t>(i)].code == 0) {
      EXPECT_EQ(saved, -1) << "both said it was saved";
      saved = i;
    } else {
      EXPECT_NE(ended[static_cast<size_t>(i)].err.find("gibt es schon"), std::string::npos)
          << ended[static_cast<size_t>(i)].err;
    }
    EXPECT_EQ(Window(i), found_[i]);
  }
  ASSERT_NE(saved, -1);
  EXPECT_EQ(WhoseIs(file), saved);
  NoPartialIn(Path(""));
}

TEST_F(BackupsAtOnce, UpdatesSavingIntoOneFolderAtOnceKeepEveryBackupWhole) {
  TwoStations();
  const fs::path dir = Path("saved");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir);
    const auto ended = BothRun({"update", "--force", "--backup", dir.string()});
    for (const auto& end : ended)
      EXPECT_EQ(end.code, 0) << end.out << end.err;
    std::vector<int> whose;
    for (const auto& entry : fs::directory_iterator(dir / "0000012A")) {
      if (entry.path().extension() == ".hex") whose.push_back(WhoseIs(entry.path()));
    }
    std::sort(whose.begin(), whose.end());
    EXPECT_EQ(whose, (std::vector<int>{0, 1}));
    NoPartialIn(dir);
    // Each station holds the carried firmware now: the next round saves that.
    found_[0] = Window(0);
    found_[1] = Window(1);
  }
}

// A backup killed in the middle leaves the station in its bootloader with its mark dropped; the
// next backup says that it was found so, instead of passing its firmware off as the station's own
// state.
TEST_F(BackupInterrupt, TheBackupAfterOneThatWasKilledSaysHowItFoundTheStation) {
  ASSERT_EQ(Sim("list").code, 0);
  auto child = Start({"backup", Path("killed.hex").string()});
  ASSERT_TRUE(child->WaitForLine(
      [](const std::string& line) {
        const json j = json::parse(line, nullptr, false);
        return j.contains("progress") && j["progress"].get<int>() >= 20;
      },
      60000));
  child->Signal(SIGKILL);
  EXPECT_EQ(child->Wait(60000).signal, SIGKILL);
  ASSERT_EQ(Listed()["mode"], "bootloader");

  const fs::path file = Path("next.hex");
  const Outcome next = Sim("backup " + file.string());
  ASSERT_EQ(next.code, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("schon im Bootloader ohne gültige Firmware"), std::string::npos)
      << next.out;
  const json meta = json::parse(ReadAll(MetadataPath(file)));
  EXPECT_EQ(meta["found_in_bootloader"], true);
  EXPECT_EQ(meta["firmware_valid"], false);
  const Outcome restore = Sim("restore " + file.string());
  EXPECT_EQ(restore.code, 2);
  EXPECT_NE(restore.err.find("etwa nach einem abgebrochenen Lauf"), std::string::npos)
      << restore.err;
}

}  // namespace
}  // namespace tvx::cli::testing
