// backup and restore: a station's firmware window saved to a file, and written back through the
// same steps as flash.
#include "cli/BackupCommands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "cli/BackupFiles.h"
#include "cli/Commands.h"
#include "cli/FlashPlan.h"
#include "cli/InputFile.h"
#include "cli/JobReport.h"
#include "device/WindowCopy.h"
#include "platform/SystemError.h"

namespace tvx::cli {

namespace {

namespace fs = std::filesystem;

constexpr char kBackupEnv[] = "TVX_BACKUP_DIR";

// A backup is a .hex file with its .json beside it.
std::optional<std::string> NotHexName(const std::string& file) {
  // The comparison is exact: station.hex passes, station.HEX does not. A bare ".hex" is refused
  // too, because std::filesystem takes it as a name without an extension.
  if (fs::path(file).extension() == ".hex" && !fs::path(file).stem().empty()) return std::nullopt;
  return "Eine Sicherung ist eine Datei NAME.hex mit NAME.json daneben, nicht " + file + ".";
}

// The station's map as it is now, sector by sector, against the one the backup was read from.
std::optional<std::string> OtherMap(const device::TDevice& model, const device::TWindowCopy& copy) {
  // The counts are compared first, so the loop never indexes past the copy's sectors; it ends at
  // the first sector that differs. The same number of sectors with one of another size or address
  // is already another map.
  bool same = model.Count() == static_cast<int>(copy.Sectors.size());
  for (int i = 0; same && i < model.Count(); ++i) {
    const device::TSectorInfo& now = model.Items(i)->SectorInfo();
    const device::TSectorInfo& then = copy.Sectors[static_cast<size_t>(i)].Info;
    same = now.Index == then.Index && now.SectorNumber == then.SectorNumber &&
           now.SectorAdress == then.SectorAdress && now.SectorSize == then.SectorSize;
  }
  if (same) return std::nullopt;
  return "Die Sektoren der Station sind andere als die der Sicherung; sie stammt von einer "
         "anderen Art Station und wird nicht geschrieben.";
}

// Counts what was read, not what the station has: with two flash sectors of 16384 bytes read and a
// third unread, the flash text is "32768 Bytes". Flash and EEPROM are summed by separate calls.
std::string SizeText(const device::TWindowCopy& copy, bool eeprom) {
  uint64_t bytes = 0;
  for (const device::TSectorCopy& sector : copy.Sectors) {
    if (sector.Read() && sector.IsEEProm() == eeprom) bytes += sector.Bytes.size();
  }
  return std::to_string(bytes) + " Bytes";
}

// A station found in its bootloader without a valid mark: what the backup says of it.
constexpr char kFoundUnmarked[] =
    "Die Station war schon im Bootloader ohne gültige Firmware, etwa nach einem abgebrochenen "
    "Lauf; die Sicherung nennt ihre Firmware daher nicht gültig, und restore schreibt sie nicht "
    "zurück.";

// The last value is true only when both hold, in the bootloader and without valid firmware. A
// station that waits in its bootloader with valid firmware gives false, and so gets no warning and
// no refusal on that account.
BackupIdentity IdentityOf(const std::string& serial, const pass::TFoundState& found) {
  return {serial, found.FirmwareVersion, found.BootloaderVersion, found.FirmwareValid,
          found.InBootloader && !found.FirmwareValid};
}

}  // namespace

// The option wins over the environment variable. With neither, the result is empty, which
// RunRestore takes as no folder to prepare.
std::string BackupDir(const CommandArgs& args) {
  if (const std::string* dir = args.Value("--backup")) return *dir;
  const char* env = std::getenv(kBackupEnv);
  return env != nullptr ? env : "";
}

// Besides checking, this creates the folder with its missing parents, so after nullopt it is
// there. Callers use it before the station is touched, while refusing still costs nothing.
std::optional<std::string> BackupDirProblem(const std::string& dir) {
  std::error_code ec;
  // An error in these two queries is not reported here: the path then goes on to
  // create_directories, which sets ec anew and accepts a folder that exists already.
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    return "Der Ordner für Sicherungen " + dir + " ist eine Datei.";
  }
  fs::create_directories(dir, ec);
  if (ec) {
    return "Der Ordner für Sicherungen " + dir +
           " lässt sich nicht anlegen: " + platform::SystemErrorText(ec) + ".";
  }
  return std::nullopt;
}

// True only when the window was read, holds what a restore needs and is on disk; only then is
// savedPath set. On false, error says that nothing was written to the station, so the caller must
// not go on to write it.
bool SaveBackup(const std::string& dir, device::TDevice& station, const std::string& serial,
                const pass::TFoundState& found, const std::function<bool()>& stop,
                std::string& savedPath, std::string& error) {
  Backup backup{IdentityOf(serial, found), CreatedNow(), {}};
  std::string why;
  // Each step that can fail leaves its reason in why, and all of them meet in the one message at
  // the end. A copy that restore would refuse is dropped before SaveBackupIn, so no file of it
  // appears in the folder.
  if (device::ReadWindow(station, stop, backup.Copy, why)) {
    // The way back is why it is taken: one that restore refuses must not let the station be
    // erased.
    if (const auto missing = RestoreWouldMiss(backup.Copy)) {
      why = "Die Station lässt " + *missing +
            " nicht lesen, eine Sicherung ohne ihn brächte sie nicht zurück.";
    } else if (const auto path = SaveBackupIn(dir, backup, why)) {
      savedPath = path->string();
      return true;
    }
  }
  error =
      "Die Sicherung der bisherigen Firmware ist nicht gelungen, daher wurde nichts "
      "geschrieben: " +
      why;
  return false;
}

pass::TSaveStep BackupBeforeUpdate(const std::string& dir) {
  // dir is captured by value because the step runs after this function has returned. The path of
  // the saved file is not passed on; SaveBackupBeforeWrite is the variant that reports it.
  return [dir](device::TDevice& station, const std::string& serial, const pass::TFoundState& found,
               const std::function<bool()>& stop, std::string& error) {
    std::string saved;
    return SaveBackup(dir, station, serial, found, stop, saved, error);
  };
}

pass::TSaveStep SaveBackupBeforeWrite(const std::string& dir, app::ConsoleReport& report) {
  // report is held by reference and must outlive the returned step, while dir is copied into it.
  return [dir, &report](device::TDevice& station, const std::string& serial,
                        const pass::TFoundState& found, const std::function<bool()>& stop,
                        std::string& error) {
    std::string saved;
    if (!SaveBackup(dir, station, serial, found, stop, saved, error)) return false;
    report.Status("Gesichert in " + saved);
    return true;
  };
}

// Arguments, folder and existing files are checked before ChooseStation, so a usage error never
// involves a station. The job then reads the window and writes both files within its Read step,
// and the warnings follow once it is done.
int RunBackup(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  if (args->words.size() != 1) return Fail(kUsage, "backup braucht genau eine Datei NAME.hex.");
  const std::string& file = args->words[0];
  if (const auto refused = NotHexName(file)) return Fail(kUsage, *refused);
  // Made absolute first, since the parent of a plain "a.hex" is an empty path, which is no
  // directory; this way it is the current folder. Unlike the folder for automatic backups, a
  // missing one is refused, not created.
  const fs::path folder = fs::absolute(fs::path(file)).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return Fail(kUsage, "Der Ordner " + folder.string() + " für die Sicherung gibt es nicht.");
  }
  // An earlier backup of that name is kept: it may be the only way back to what a station ran.
  const bool replace = args->Has("--force");
  // Both names are checked, as either file alone would make a mixed pair with the new one.
  // symlink_status does not follow links, so a link to nothing also counts as taken. A status that
  // cannot be read (none) passes here and is left to WriteBackup, which is given replace as well.
  for (const fs::path& taken : {fs::path(file), MetadataPath(file)}) {
    const fs::file_type type = fs::symlink_status(taken, ec).type();
    if (!replace && type != fs::file_type::not_found && type != fs::file_type::none) {
      return Fail(kUsage, "Die Datei " + taken.string() +
                              " gibt es schon; die Sicherung ersetzt sie nicht (--force ersetzt "
                              "sie).");
    }
  }

  app::ConsoleReport report(stdout, StyleOf(line));
  ChosenStation chosen = ChooseStation({line.station, line.path, true}, nullptr);
  if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
  if (!chosen.note.empty()) std::fprintf(stderr, "tvxboot: %s\n", chosen.note.c_str());
  device::TDevice& model = *chosen.station->device;
  JobReport view(report, model, 0);
  pass::TStationJob job(model, ToolSettings(*chosen.station), view);
  Backup backup{IdentityOf(chosen.station->Serial(), job.Found()), CreatedNow(), {}};
  pass::TJobPlan reading;
  reading.Kind = pass::TJobPlan::TKind::kRead;
  // Saved before the station is put back: whatever happens then, the copy is whole.
  reading.Read = [&](device::TDevice& station, const std::string&, const pass::TFoundState&,
                     const std::function<bool()>& stop, std::string& why) {
    // WriteBackup runs only after a complete ReadWindow, so a read that failed or was stopped
    // writes no file. Any outcome but kWritten fails the step, with the reason in why.
    return device::ReadWindow(station, stop, backup.Copy, why) &&
           WriteBackup(file, backup, replace, why) == BackupWrite::kWritten;
  };
  const pass::TJobResult result = job.Run(reading);
  if (result.Done) {
    // Unread sectors do not fail this command, they are only named. SaveBackup is stricter and
    // fails when RestoreWouldMiss finds something, because there the station is about to be
    // overwritten.
    for (const std::string& missing : UnreadSectors(backup.Copy))
      report.Status("Warnung: " + missing);
    if (RestoreWouldMiss(backup.Copy)) {
      report.Status(
          "Warnung: restore schreibt diese Sicherung nicht zurück, denn was jetzt in "
          "einem fehlenden Sektor steht, bliebe dort.");
    }
    if (backup.Identity.FoundInBootloader) report.Status(std::string("Warnung: ") + kFoundUnmarked);
  }

  // As verify: the station goes back to what it ran.
  const std::string saved = "Die Firmware " + VersionText(backup.Identity.FirmwareVersion) +
                            (backup.Identity.FirmwareValid ? "" : " (nicht gültig)") +
                            " der Station " + backup.Identity.Serial + " ist in " + file +
                            " gesichert (" + SizeText(backup.Copy, false) + " Flash; " +
                            SizeText(backup.Copy, true) + " EEPROM getrennt in " +
                            MetadataPath(file).string() + ").";
  return EndJob(report, job.Name(), result, true, saved);
}

// Whatever the file and the options alone can decide is refused first, before a station is
// involved. What depends on the station is put into the plan as check and mapCheck, and
// RunFlashPlan does the rest as for a flash.
int RunRestore(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  if (args->words.size() != 1) return Fail(kUsage, "restore braucht genau eine Datei NAME.hex.");
  const std::string& file = args->words[0];
  if (const auto refused = NotHexName(file)) return Fail(kUsage, *refused);
  const bool eeprom = args->Has("--eeprom");
  const bool force = args->Has("--force");
  // force is read in one other place, the serial number check for the EEPROM. Without --eeprom it
  // would have no effect, so it is refused instead of ignored.
  if (force && !eeprom) {
    return Fail(kUsage, "--force gilt nur mit --eeprom: die Firmware passt auf jede Station.");
  }
  const auto loaded = LoadBackup(file, error);
  if (!loaded) return Fail(InputFailureCode(), error);
  const Backup backup = *loaded;
  const BackupIdentity& from = backup.Identity;
  // FoundInBootloader only chooses the wording here; the refusal rests on FirmwareValid alone, and
  // --force does not lift it.
  if (!from.FirmwareValid) {
    return Fail(
        kUsage,
        "Die Sicherung " + file + " hält keine gültige Firmware (die Station " + from.Serial +
            (from.FoundInBootloader ? " war schon im Bootloader ohne gültige Firmware, etwa nach "
                                      "einem abgebrochenen Lauf"
                                    : " war ohne gültige Firmware") +
            "); sie wird nicht zurückgeschrieben.");
  }
  // Written back, the station would keep whatever that sector holds now, and run as it never
  // ran: no restore can say it runs the backed-up version again.
  if (const auto missing = RestoreWouldMiss(backup.Copy)) {
    return Fail(kUsage, "Die Sicherung " + file + " hält " + *missing +
                            " nicht: die Station ließ ihn beim Sichern nicht lesen, und was "
                            "jetzt darin steht, bliebe dort. Sie wird nicht zurückgeschrieben; "
                            "\"tvxboot flash " +
                            file + "\" schreibt die gesicherten Sektoren trotzdem.");
  }
  // An EEPROM sector that is listed but could not be read does not count, so --eeprom is refused
  // when there would be nothing to write for it.
  bool hasEeprom = false;
  for (const device::TSectorCopy& sector : backup.Copy.Sectors)
    hasEeprom = hasEeprom || (sector.IsEEProm() && sector.Read());
  if (eeprom && !hasEeprom) {
    return Fail(kUsage, "Die Sicherung " + file + " hält kein EEPROM.");
  }

  FlashPlan plan;
  plan.eeprom = eeprom;
  // The hex text is built anew from the loaded copy, with the EEPROM only if asked for, and then
  // checked like any other image. The summary thus describes exactly the text that will be
  // written, not the file on disk.
  plan.text = BackupHexText(backup.Copy, eeprom);
  const auto summary = container::CheckHexText(plan.text, error);
  if (!summary) return Fail(kFailed, file + ": " + error);
  plan.summary = *summary;
  plan.version = from.FirmwareVersion;
  plan.doneText = "Die Sicherung vom " + backup.Created +
                  " wurde geschrieben, geprüft und gestartet; die Station läuft wieder mit der "
                  "Version ";
  // The EEPROM holds the station's serial number and settings: they go to that station only.
  plan.check = [&](const Station& station, std::string& why) {
    // For a backup of station 1001 and a connected station 1002: without --eeprom this passes,
    // with --eeprom it is refused, with --eeprom --force it passes. The lambda refers to locals of
    // this function, which live until RunFlashPlan returns.
    if (!eeprom || force || station.Serial() == from.Serial) return true;
    why = "Das EEPROM der Sicherung gehört der Station " + from.Serial + ", nicht " +
          station.Serial() +
          "; es würde ihre Seriennummer und Einstellungen ersetzen. Nichts wurde geschrieben "
          "(--force schreibt es trotzdem).";
    return false;
  };
  // An empty dir skips the check and goes into the plan as it is. A folder that cannot be used
  // ends the command here, before RunFlashPlan.
  const std::string dir = BackupDir(*args);
  if (!dir.empty()) {
    if (const auto refused = BackupDirProblem(dir)) return Fail(kUsage, *refused);
  }
  plan.backupDir = dir;
  // Kept apart from check because --force does not reach it: a station with other sectors is
  // refused either way. backup is captured by reference, so it has to stay alive for as long as
  // the plan is used.
  plan.mapCheck = [&backup](const device::TDevice& station) {
    return OtherMap(station, backup.Copy);
  };
  // A station left without valid firmware is finished by the same restore, or by an update.
  plan.retryHint = "\"tvxboot restore " + file +
                   "\" schreibt die Sicherung erneut; \"tvxboot update\" bringt sie auf den "
                   "neuesten Stand.";
  plan.heading = "Zurück zur Version " + VersionText(from.FirmwareVersion) + " der Station " +
                 from.Serial + " vom " + backup.Created +
                 (eeprom ? ", mit ihrem EEPROM." : ", ohne ihr EEPROM.");
  return RunFlashPlan(line, plan);
}

}  // namespace tvx::cli
