// tvxboot backup and restore, and --backup DIR before update and flash, against simulated
// stations whose state folders say what each station really holds.
#include <nlohmann/json.hpp>
#include <regex>

#include "ToolTest.h"
#include "cli/BackupFiles.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// The simulated station's memory window from 0x40008000: its flash, then its EEPROM.
constexpr size_t kFlashBytes = 0x20000;
constexpr size_t kEepromBytes = 0x1000;

// Binary: a text stream under Windows would end at the first 0x1A.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes Flash(const Bytes& window) {
  return Bytes(window.begin(), window.begin() + static_cast<long>(kFlashBytes));
}
Bytes Eeprom(const Bytes& window) {
  const auto from = window.begin() + static_cast<long>(kFlashBytes);
  return Bytes(from, from + static_cast<long>(kEepromBytes));
}

class Backups : public ToolTest {
 protected:
  fs::path StationDir(const std::string& serial = "0000012A") const {
    return Path("stations") / serial;
  }
  Bytes Window(const std::string& serial = "0000012A") const {
    return ReadBytes(StationDir(serial) / "flash.bin");
  }
  json State(const std::string& serial = "0000012A") const {
    return json::parse(ReadAll(StationDir(serial) / "station.json"));
  }
  // Runs in its application, valid, with that version.
  void Runs(const std::string& version, const std::string& serial = "0000012A",
            int stations = 1) const {
    const json listed = json::parse(Sim("--station " + serial + " --json list", stations).out);
    for (const json& station : listed["stations"]) {
      if (station["serial_number"] != serial) continue;
      EXPECT_EQ(station["mode"], "application") << serial;
      EXPECT_EQ(station["firmware_valid"], true) << serial;
      EXPECT_EQ(station["firmware_version"], version) << serial;
      return;
    }
    ADD_FAILURE() << serial << " not listed";
  }
  // Nothing of a backup named file is left that could pass for one.
  void NothingLeft(const fs::path& file) const {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(MetadataPath(file))) << file;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
  }
  // The backup's read sectors against a window as the station holds it.
  static void Holds(const Backup& backup, const Bytes& window) {
    size_t checked = 0;
    for (const device::TSectorCopy& sector : backup.Copy.Sectors) {
      ASSERT_TRUE(sector.Read()) << sector.Info.SectorNumber;
      const auto from = static_cast<long>(sector.Info.SectorAdress - 0x40008000u);
      EXPECT_TRUE(std::equal(sector.Bytes.begin(), sector.Bytes.end(), window.begin() + from))
          << "sector " << sector.Info.SectorNumber;
      checked += sector.Bytes.size();
    }
    EXPECT_EQ(checked, kFlashBytes + kEepromBytes);
  }
};

class RoundTrip : public Backups, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoundTrip, BackupFlashAnotherRestoreGivesTheFlashByteForByte) {
  const std::string sim = std::string("--sim --sim-timing ") + GetParam() + " --sim-state " +
                          Path("stations").string() + " ";
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes before = Window();
  const fs::path file = Path("saved.hex");
  const Outcome saved = Run(sim + "backup " + file.string());
  ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("1.08"), std::string::npos) << saved.out;
  // Put back as verify does, and unchanged.
  Runs("1.08");
  EXPECT_EQ(Window(), before);
  const json meta = json::parse(ReadAll(MetadataPath(file)));
  EXPECT_EQ(meta["serial"], "0000012A");
  EXPECT_EQ(meta["firmware_version_text"], "1.08");
  EXPECT_EQ(meta["firmware_valid"], true);
  EXPECT_EQ(meta["sectors"].size(), 12u);

  const Outcome flashed = Run(sim + "flash " + ChangedFirmware().string());
  ASSERT_EQ(flashed.code, 0) << flashed.err;
  ASSERT_NE(Flash(Window()), Flash(before));

  const Outcome restored = Run(sim + "restore " + file.string());
  ASSERT_EQ(restored.code, 0) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("wieder mit der Version 1.08"), std::string::npos) << restored.out;
  EXPECT_EQ(Window(), before);
  Runs("1.08");
}

INSTANTIATE_TEST_SUITE_P(Backups, RoundTrip, ::testing::Values("instant", "usb"));

TEST_F(Backups, TheEepromGoesBackOnlyWhenAskedAndOnlyToTheStationItCameFrom) {
  const fs::path file = Path("first.hex");
  ASSERT_EQ(Sim("--station 0000012A backup " + file.string(), 2).code, 0);
  const Bytes saved = Window();
  ASSERT_EQ(Sim("--station 0000012A service settings ChannelCount=3", 2).code, 0);
  const Bytes changed = Eeprom(Window());
  ASSERT_NE(changed, Eeprom(saved));

  ASSERT_EQ(Sim("--station 0000012A restore " + file.string(), 2).code, 0);
  EXPECT_EQ(Eeprom(Window()), changed) << "without --eeprom the EEPROM stays";
  const Outcome withEeprom = Sim("--station 0000012A restore --eeprom " + file.string(), 2);
  ASSERT_EQ(withEeprom.code, 0) << withEeprom.out << withEeprom.err;
  EXPECT_EQ(Window(), saved);

  const Bytes other = Window("0000012B");
  const Outcome refused = Sim("--station 0000012B restore --eeprom " + file.string(), 2);
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("gehört der Station 0000012A"), std::string::npos) << refused.err;
  EXPECT_EQ(Window("0000012B"), other);
  const Outcome forced = Sim("--station 0000012B restore --eeprom --force " + file.string(), 2);
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Eeprom(Window("0000012B")), Eeprom(saved));
}

// The carried firmware's HEX file with one data byte changed and its checksum made right again.
std::string ChangeFirstDataByte(std::string hex) {
  const size_t line = hex.find("\n:10");
  const size_t at = line + 10;  // after ":10", offset, type: the first data byte
  const int byte = std::stoi(hex.substr(at, 2), nullptr, 16) ^ 0x01;
  const size_t end = hex.find('\n', at);
  const int sum = std::stoi(hex.substr(end - 2, 2), nullptr, 16) ^ 0x01;
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  hex.replace(at, 2, text);
  std::snprintf(text, sizeof text, "%02X", sum);
  hex.replace(end - 2, 2, text);
  return hex;
}

TEST_F(Backups, ATamperedOrIncompleteBackupIsRefusedBeforeAnythingIsSent) {
  const fs::path good = Path("good.hex");
  ASSERT_EQ(Sim("backup " + good.string()).code, 0);
  const std::string hex = ReadAll(good);
  const std::string meta = ReadAll(MetadataPath(good));
  ASSERT_EQ(Sim("flash " + ChangedFirmware().string()).code, 0);
  const Bytes window = Window();
  const json state = State();

  const auto withMeta = [&](const std::function<void(json&)>& change) {
    json document = json::parse(meta);
    change(document);
    return document.dump();
  };
  const struct {
    const char* what;
    std::string hex;
    std::optional<std::string> meta;  // none: no metadata file
    const char* told;
  } cases[] = {
      {"a data byte changed, its checksum right", ChangeFirstDataByte(hex), meta, "verändert"},
      {"a record left out", std::regex_replace(hex, std::regex(":10800000[0-9A-F]+\n"), ""), meta,
       "passt nicht"},
      {"the digest changed", hex,
       withMeta([](json& d) { d["image_sha256"] = std::string(64, '0'); }), "verändert"},
      {"the EEPROM changed", hex, withMeta([](json& d) {
         std::string data = d["eeprom"]["data"];
         data[0] = data[0] == '0' ? '1' : '0';
         d["eeprom"]["data"] = data;
       }),
       "EEPROM"},
      {"a sector more in the map", hex, withMeta([](json& d) { d["sectors"][0]["size"] = 8192; }),
       "passt nicht"},
      {"a map larger than any station", hex, withMeta([](json& d) {
         for (int i = 0; i < 300; ++i)
           d["sectors"].push_back(d["sectors"][8]);
       }),
       "mehr Sektoren oder Bytes"},
      {"no metadata", hex, std::nullopt, "keine vollständige Sicherung"},
      {"metadata that is no JSON", hex, std::string("{\"format\":"), "kein JSON"},
      {"another format", hex, withMeta([](json& d) { d["format_version"] = 2; }), "Formatversion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = Path("tampered.hex");
    std::ofstream(file, std::ios::binary) << c.hex;
    fs::remove(MetadataPath(file));
    if (c.meta) std::ofstream(MetadataPath(file), std::ios::binary) << *c.meta;
    const Outcome refused = Sim("restore --eeprom " + file.string());
    EXPECT_EQ(refused.code, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.told), std::string::npos) << refused.err;
    EXPECT_EQ(Window(), window);
    EXPECT_EQ(State(), state);
  }
}

TEST_F(Backups, ABackupOfAnotherKindOfStationIsNotWrittenAndTheStationIsPutBack) {
  const fs::path file = Path("saved.hex");
  ASSERT_EQ(Sim("backup " + file.string()).code, 0);
  // The same station with one sector numbered otherwise: its map is not the backup's.
  json other = State();
  other["sectors"][2]["number"] = 42;
  std::ofstream(StationDir() / "station.json") << other.dump(2);
  const Bytes window = Window();
  const Outcome refused = Sim("restore " + file.string());
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_NE(refused.err.find("andere als die der Sicherung"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("läuft wieder mit ihrer bisherigen Firmware 1.08"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Window(), window);
  Runs("1.08");
}

TEST_F(Backups, AFaultWhileSavingLeavesNoWholeLookingFileAndAStationAnUpdateCompletes) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes found = Window();
  fs::remove_all(Path("stations"));
  enum class Saved { kYes, kNo };
  const struct {
    const char* fault;
    Saved saved;
    bool asFound;  // back in its application with 1.08 afterwards
  } cases[] = {
      {"drop@0xFA", Saved::kNo, true},            // a read answer lost
      {"delay=700@0xFA", Saved::kNo, true},       // one too late
      {"corrupt=10@0xFA#900", Saved::kNo, true},  // a data byte changed on the way: the second
                                                  // reading tells
      {"corrupt@0xFA*152", Saved::kNo, true},     // changed for as long as two readings of a sector
      {"corrupt@0xFA*0", Saved::kNo, true},       // the same byte of every answer changed
      {"length=20@0xFA*5", Saved::kYes, true},    // shorter answers are read on from where they end
      {"vanish@#1000", Saved::kNo, false},        // gone in the middle of the reading
      {"drop@0x02", Saved::kYes, true},           // the reset's answer lost, the reset obeyed
      {"refuse@0x02", Saved::kNo, true},          // the reset refused: nothing read
      {"refuse@0xFD", Saved::kYes, false},        // the valid mark not taken back at the end
      {"nocomeback@0x02#2", Saved::kYes, false},  // the restart at the end never comes back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(Path("stations"));
    const fs::path file = Path("faulty.hex");
    const Outcome outcome = Sim(std::string("--sim-fault ") + c.fault + " backup " + file.string());
    if (c.saved == Saved::kYes) {
      std::string error;
      const auto backup = LoadBackup(file.string(), error);
      ASSERT_TRUE(backup) << error << outcome.out << outcome.err;
      Holds(*backup, found);
    } else {
      EXPECT_NE(outcome.code, 0) << outcome.out;
      NothingLeft(file);
    }
    EXPECT_EQ(outcome.code == 0, c.saved == Saved::kYes && c.asFound) << outcome.err;
    EXPECT_EQ(Window(), found);
    if (c.asFound) {
      Runs("1.08");
    } else {
      const Outcome update = Sim("update");
      EXPECT_EQ(update.code, 0) << update.out << update.err;
      Runs("1.0A");
    }
    fs::remove(file);
    fs::remove(MetadataPath(file));
  }
}

// A fault that lasts through a whole reading of a sector: nothing is saved, so nothing is erased.
TEST_F(Backups, AReadFaultThatLastsSavesNothingAndLetsNoUpdateEraseTheStation) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes found = Window();
  const fs::path dir = Path("saved");
  for (const char* fault : {"corrupt@0xFA*152", "corrupt@0xFA*0"}) {
    SCOPED_TRACE(fault);
    const Outcome update =
        Sim(std::string("--sim-fault ") + fault + " update --backup " + dir.string());
    EXPECT_EQ(update.code, 1) << update.out;
    EXPECT_NE(update.err.find("zweimal verschieden"), std::string::npos) << update.err;
    EXPECT_EQ(Window(), found);
    Runs("1.08");
    if (fs::exists(dir)) {
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_TRUE(entry.is_directory()) << "left behind: " << entry.path();
      }
    }
  }
}

// A sector the station does not let be read cannot be put back: the backup says so, and no
// restore claims the station runs the backed-up version while that sector holds another's.
TEST_F(Backups, ASectorTheStationDoesNotLetBeReadIsNamedAndSuchABackupIsNotRestored) {
  ASSERT_EQ(Sim("list").code, 0);
  json state = State();
  ASSERT_EQ(state["sectors"][7]["number"], 15);
  state["sectors"][7]["readable"] = false;
  std::ofstream(StationDir() / "station.json") << state.dump(2);
  const fs::path file = Path("saved.hex");
  const Outcome saved = Sim("backup " + file.string());
  ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("Warnung: Sektor 15 (4096 Bytes) lässt die Station nicht lesen"),
            std::string::npos)
      << saved.out;
  EXPECT_EQ(json::parse(ReadAll(MetadataPath(file)))["sectors"][7]["read"], false);

  // Before an update it is no way back: the station is not erased.
  const Bytes found = Window();
  const fs::path dir = Path("before");
  const Outcome refused = Sim("update --backup " + dir.string());
  EXPECT_EQ(refused.code, 1) << refused.out;
  EXPECT_NE(refused.err.find("Sektor 15 (4096 Bytes) nicht lesen"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Window(), found);
  Runs("1.08");

  // Readable again, as the update needs it to read its writing back.
  state["sectors"][7]["readable"] = true;
  std::ofstream(StationDir() / "station.json") << state.dump(2);
  ASSERT_EQ(Sim("update").code, 0);
  const Bytes updated = Window();
  const Outcome restore = Sim("restore " + file.string());
  EXPECT_EQ(restore.code, 2) << restore.out;
  EXPECT_NE(restore.err.find("hält Sektor 15 (4096 Bytes) nicht"), std::string::npos)
      << restore.err;
  EXPECT_EQ(Window(), updated);
  Runs("1.0A");
}

// Both passes: all stations at once, and the wizard's one after the other.
class PassBackups : public Backups, public ::testing::WithParamInterface<const char*> {};

TEST_P(PassBackups, SaveEveryStationBeforeItIsWrittenEachInItsOwnFolder) {
  ASSERT_EQ(Sim("list", 3).code, 0);
  const char* serials[] = {"0000012A", "0000012B", "0000012C"};
  std::map<std::string, Bytes> before;
  for (const char* serial : serials)
    before[serial] = Window(serial);
  const fs::path dir = Path("saved");
  const Outcome update = Sim(std::string(GetParam()) + " --backup " + dir.string(), 3);
  ASSERT_EQ(update.code, 0) << update.out << update.err;
  // The setting from the environment does the same, for the next update.
#ifdef _WIN32
  const std::string withSetting = "set TVX_BACKUP_DIR=" + dir.string() + "&& " + TVXBOOT_PATH;
#else
  const std::string withSetting = "TVX_BACKUP_DIR=" + dir.string() + " " + TVXBOOT_PATH;
#endif
  const Outcome again = RunProgram(withSetting, "--sim=3 --sim-timing instant --sim-state " +
                                                    Path("stations").string() + " update --force");
  ASSERT_EQ(again.code, 0) << again.err;
  for (const char* serial : serials) {
    SCOPED_TRACE(serial);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / serial)) {
      if (entry.path().extension() == ".hex") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename().string().rfind("1.08-", 0), 0u) << files[0];
    EXPECT_EQ(files[1].filename().string().rfind("1.0A-", 0), 0u) << files[1];
    std::string error;
    const auto first = LoadBackup(files[0].string(), error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->Identity.Serial, serial);
    Holds(*first, before[serial]);
  }
}

INSTANTIATE_TEST_SUITE_P(Update, PassBackups, ::testing::Values("update", "update --sequential"),
                         [](const auto& param) {
                           return param.index == 0 ? "AllAtOnce" : "Sequential";
                         });

TEST_F(Backups, AStationWhoseBackupFailsIsLeftAsFoundAndTheOthersAreUpdated) {
  ASSERT_EQ(Sim("list", 3).code, 0);
  const Bytes first = Window("0000012A");
  const Bytes second = Window("0000012B");
  const fs::path dir = Path("saved");
  fs::create_directories(dir);
  // The first one's folder cannot be made; the second vanishes while it is read.
  std::ofstream(dir / "0000012A") << "in the way";
  const Outcome update =
      Sim("--sim-fault 2:vanish@#1000 --json update --backup " + dir.string(), 3);
  EXPECT_EQ(update.code, 1) << update.out;
  EXPECT_NE(update.out.find("nicht gelungen, daher wurde nichts geschrieben"), std::string::npos)
      << update.out;
  EXPECT_EQ(Window("0000012A"), first);
  Runs("1.08", "0000012A", 3);
  EXPECT_EQ(Window("0000012B"), second);
  if (fs::exists(dir / "0000012B")) {
    for (const auto& entry : fs::recursive_directory_iterator(dir / "0000012B"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }
  Runs("1.0A", "0000012C", 3);
  fs::remove(dir / "0000012A");
  const Outcome completes = Sim("update --backup " + dir.string(), 3);
  EXPECT_EQ(completes.code, 0) << completes.out << completes.err;
  for (const char* serial : {"0000012A", "0000012B", "0000012C"})
    Runs("1.0A", serial, 3);
}

TEST_F(Backups, WrongUseIsRefusedBeforeAnyStationIsTouched) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes window = Window();
  const json state = State();
  std::ofstream(Path("file")) << "x";
  // An earlier backup, and a records file of the name its description would take.
  std::ofstream(Path("taken.hex")) << ":00000001FF\n";
  std::ofstream(Path("records.json")) << "{}";
  const struct {
    std::string args;
    const char* told;
  } cases[] = {
      {"backup " + Path("saved.bin").string(), "NAME.hex"},
      {"backup " + Path("missing/saved.hex").string(), "gibt es nicht"},
      {"backup", "genau eine Datei"},
      {"backup " + Path("taken.hex").string(), "gibt es schon"},
      {"backup " + Path("records.hex").string(), "records.json gibt es schon"},
      {"restore --force " + Path("x.hex").string(), "--force gilt nur mit --eeprom"},
      {"flash --backup " + Path("file").string() + " " + CARRIED_HEX_PATH, "ist eine Datei"},
      {"verify --backup " + Path("saved").string() + " " + CARRIED_HEX_PATH, "Unbekannte Option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome refused = Sim(c.args);
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find(c.told), std::string::npos) << refused.err;
  }
  EXPECT_EQ(Window(), window);
  EXPECT_EQ(State(), state);
  EXPECT_EQ(ReadAll(Path("taken.hex")), ":00000001FF\n");
  EXPECT_EQ(ReadAll(Path("records.json")), "{}");
}

TEST_F(Backups, ForceReplacesABackupOfTheSameNameWhole) {
  const fs::path file = Path("saved.hex");
  ASSERT_EQ(Sim("backup " + file.string()).code, 0);
  ASSERT_EQ(Sim("flash " + ChangedFirmware().string()).code, 0);
  const Bytes changed = Window();
  const Outcome replaced = Sim("backup --force " + file.string());
  ASSERT_EQ(replaced.code, 0) << replaced.out << replaced.err;
  std::string error;
  const auto loaded = LoadBackup(file.string(), error);
  ASSERT_TRUE(loaded) << error;
  Holds(*loaded, changed);
  NothingLeft(Path("none.hex"));
}

#ifndef _WIN32
// A link planted beside a backup, by anyone who may write into the folder, leads nowhere: what
// it points to stays as it is, and the backup is a file of its own or not written at all.
TEST_F(Backups, ALinkPlantedWhereABackupGoesIsNeitherFollowedNorReplaced) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes found = Window();
  const fs::path victim = Path("victim.txt");
  const struct {
    const char* planted;  // the link's name beside the backup
    const char* args;     // before the file's name
    int code;
  } cases[] = {
      {"saved.hex.partial", "backup", 0}, {"saved.json.partial", "backup", 0},
      {"saved.hex", "backup", 2},         {"saved.json", "backup", 2},
      {"saved.hex", "backup --force", 0}, {"saved.json.partial", "service backup", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " with " + c.planted);
    std::ofstream(victim) << "keep me";
    const fs::path link = Path(c.planted);
    fs::create_symlink(victim, link);
    const bool records = std::string(c.args) == "service backup";
    const fs::path file = Path(records ? "saved.json" : "saved.hex");
    const Outcome outcome = Sim(std::string(c.args) + " " + file.string());
    EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
    EXPECT_EQ(ReadAll(victim), "keep me");
    if (c.code == 0) {
      EXPECT_FALSE(fs::is_symlink(file));
      EXPECT_FALSE(fs::is_symlink(MetadataPath(file)));
      std::string error;
      if (!records) {
        EXPECT_TRUE(LoadBackup(file.string(), error)) << error;
      }
    }
    EXPECT_EQ(Window(), found);
    for (const fs::path& made : {file, MetadataPath(file), link}) {
      fs::remove(made);
    }
  }
}
#endif

TEST_F(Backups, FlashWithBackupSavesFirstAndTheSavedFileRestoresIt) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes before = Window();
  const fs::path dir = Path("saved");
  const Outcome flashed = Sim("flash --backup " + dir.string() + " " + CARRIED_HEX_PATH);
  ASSERT_EQ(flashed.code, 0) << flashed.err;
  const size_t at = flashed.out.find("Gesichert in ");
  ASSERT_NE(at, std::string::npos) << flashed.out;
  const std::string saved = flashed.out.substr(at + 13, flashed.out.find('\n', at) - at - 13);
  EXPECT_EQ(fs::path(saved).parent_path(), dir / "0000012A");
  Runs("1.0A");
  const Outcome restored = Sim("restore " + saved);
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(Window(), before);
}

// A name as an owner gives it, with a space and an umlaut: on Windows a narrow path would go
// through the ANSI code page and miss the file the name says.
TEST_F(Backups, ABackupWhoseNameHasAnUmlautIsWrittenWholeAndRestores) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes before = Window();
  const fs::path file = Path("Zentrale Müller.hex");
  const Outcome saved = Sim("backup \"" + file.string() + "\"");
  ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
  std::string error;
  const auto loaded = LoadBackup(file.string(), error);
  ASSERT_TRUE(loaded) << error;
  Holds(*loaded, before);
  ASSERT_EQ(Sim(std::string("flash ") + CARRIED_HEX_PATH).code, 0);
  ASSERT_EQ(Sim("restore \"" + file.string() + "\"").code, 0);
  EXPECT_EQ(Window(), before);
}

// A restore that fails part-way says how to finish it, and that command does.
TEST_F(Backups, ARestoreThatFailsNamesTheRestoreThatFinishesIt) {
  ASSERT_EQ(Sim("list").code, 0);
  const Bytes before = Window();
  const fs::path file = Path("saved.hex");
  ASSERT_EQ(Sim("backup " + file.string()).code, 0);
  ASSERT_EQ(Sim(std::string("flash ") + CARRIED_HEX_PATH).code, 0);
  const Outcome failed = Sim("--sim-fault vanish@0xFB#40 restore " + file.string());
  ASSERT_EQ(failed.code, 1) << failed.out << failed.err;
  const std::string again = "tvxboot restore " + file.string();
  EXPECT_NE(failed.err.find("\"" + again + "\" schreibt die Sicherung erneut"), std::string::npos)
      << failed.err;
  ASSERT_EQ(Sim("restore " + file.string()).code, 0);
  EXPECT_EQ(Window(), before);
  Runs("1.08");
}

}  // namespace
}  // namespace tvx::cli::testing
