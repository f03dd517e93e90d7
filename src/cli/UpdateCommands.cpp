// update, flash and verify: the commands that write a station or compare its flash.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConsoleReport.h"
#include "app/ConsoleView.h"
#include "cli/BackupCommands.h"
#include "cli/Commands.h"
#include "cli/FlashPlan.h"
#include "cli/InputFile.h"
#include "cli/JobReport.h"
#include "cli/StationBoard.h"
#include "cli/Stations.h"
#include "container/HexReader.h"
#include "firmware/CarriedFirmware.h"
#include "pass/ParallelPass.h"
#include "platform/Interrupt.h"

namespace tvx::cli {

using container::AddressRange;
using container::CheckHexText;
using container::HexSummary;

namespace {

// The EEPROM holds the station's own records (serial number, settings): a file's data there
// would replace them. The message that names the file's bytes there, if it has any.
std::optional<std::string> DataInEeprom(const device::TDevice& model, const HexSummary& summary) {
  for (int i = 0; i < model.Count(); ++i) {
    const device::TSector& sector = *model.Items(i);
    if (!sector.IsEEProm()) continue;
    if (const auto inside = FirstInside(summary, sector.Adress(), sector.Size())) {
      const AddressRange eeprom{sector.Adress(), uint64_t{sector.Adress()} + sector.Size()};
      return "Die Daten " + RangeText(*inside) + " liegen im EEPROM der Station (" +
             RangeText(eeprom) +
             "), das ihre Seriennummer und Einstellungen hält; flash schreibt dorthin nur mit "
             "--eeprom.";
    }
  }
  return std::nullopt;
}

// A file name as a shell takes it back: quoted when it holds more than letters, digits and a
// few marks.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("._-+/:,@%=~\\").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

app::ConsoleReport::Style StyleOf(const CommandLine& line) {
  return line.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText;
}

int InterruptedCode() {
  return 128 + platform::InterruptSignal();
}

int RunUpdate(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  if (!args->words.empty()) return Fail(kUsage, "update kennt kein Argument " + args->words[0]);
  const std::string backupDir = BackupDir(*args);
  if (!backupDir.empty()) {
    if (const auto refused = BackupDirProblem(backupDir)) return Fail(kUsage, *refused);
  }
  const pass::TSaveStep backup =
      backupDir.empty() ? pass::TSaveStep{} : BackupBeforeUpdate(backupDir);
  firmware::RegisterCarriedResources();
  const bool force = args->Has("--force");
  if (args->Has("--sequential")) {
    // The wizard's pass: one station after the other.
    app::TConsoleView view(force, stdout, StyleOf(line));
    view.SetRetryHint(ToolRetryHint());
    view.SetBeforeWrite(backup);
    return view.RunPass();
  }
  StationBoard board(stdout, StyleOf(line));
  const pass::TParallelResult result = pass::RunParallelPass(force, ToolRetryHint(), board, backup);
  board.Close();
  app::ConsoleReport report(stdout, StyleOf(line));
  return report.PassEnd(result.Outcomes, result.FailText.empty() && !result.NoneFound,
                        result.FailText);
}

int RunFlash(const CommandLine& line, const Command& self, bool verifyOnly) {
  const char* name = verifyOnly ? "verify" : "flash";
  std::string error;
  // verify's entry has neither --eeprom nor --backup: comparing changes nothing.
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  if (args->words.size() != 1) {
    return Fail(kUsage, std::string(name) + " braucht genau eine Intel-HEX-Datei.");
  }
  const std::string& file = args->words[0];
  FlashPlan plan;
  plan.verifyOnly = verifyOnly;
  plan.eeprom = args->Has("--eeprom");
  // Read once and judged before any station is opened; what was checked is what is written.
  const auto text = ReadHexFile(file, error);
  if (!text) return Fail(InputFailureCode(), error);
  const auto summary = CheckHexText(*text, error);
  if (!summary) return Fail(kUsage, file + ": " + error);
  plan.text = *text;
  plan.file = file;
  plan.summary = *summary;
  if (!verifyOnly) {
    const std::string dir = BackupDir(*args);
    if (!dir.empty()) {
      if (const auto refused = BackupDirProblem(dir)) return Fail(kUsage, *refused);
      plan.backupDir = dir;
    }
  }
  return RunFlashPlan(line, plan);
}

int RunFlashPlan(const CommandLine& line, const FlashPlan& plan) {
  const bool verifyOnly = plan.verifyOnly;
  const HexSummary& summary = plan.summary;
  std::string error;
  app::ConsoleReport report(stdout, StyleOf(line));
  if (!plan.heading.empty()) report.Status(plan.heading);
  for (const AddressRange& range : summary.ranges) {
    report.Status(std::string(verifyOnly ? "Zu prüfen: " : "Zu schreiben: ") + RangeText(range) +
                  " (" + std::to_string(range.end - range.begin) + " Bytes)");
  }
  ChosenStation chosen = ChooseStation({line.station, line.path, true}, nullptr);
  if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
  if (!chosen.note.empty()) std::fprintf(stderr, "tvxboot: %s\n", chosen.note.c_str());
  if (plan.check && !plan.check(*chosen.station, error)) return Fail(kUsage, error);
  device::TDevice& model = *chosen.station->device;
  pass::TJobSettings settings = ToolSettings(*chosen.station);
  if (!plan.retryHint.empty()) settings.RetryHint = {plan.retryHint, {}};
  JobReport view(report, model, summary.dataBytes);
  pass::TStationJob job(model, std::move(settings), view);

  pass::TJobPlan walk;
  walk.Kind = verifyOnly ? pass::TJobPlan::TKind::kCompare : pass::TJobPlan::TKind::kWrite;
  // The file promises what it names, 0xFF too: its sectors are erased and each byte compared.
  walk.Source = {nullptr, plan.text, true};
  walk.Checks.push_back([&summary](const device::TDevice& station) {
    return OutsideWindow(summary, station.GetFlashBase(), station.GetTotalSize());
  });
  if (!verifyOnly && !plan.eeprom) {
    walk.Checks.push_back(
        [&summary](const device::TDevice& station) { return DataInEeprom(station, summary); });
  }
  if (plan.mapCheck) walk.Checks.push_back(plan.mapCheck);
  // What writes the file to a station whose flash differs: its EEPROM part only with --eeprom.
  bool eepromData = false;
  if (verifyOnly) {
    walk.Checks.push_back([&](const device::TDevice& station) -> std::optional<std::string> {
      eepromData = DataInEeprom(station, summary).has_value();
      return std::nullopt;
    });
  }
  if (!verifyOnly && !plan.backupDir.empty())
    walk.BeforeWrite = SaveBackupBeforeWrite(plan.backupDir, report);
  walk.Version = plan.version;
  const pass::TJobResult result = job.Run(walk);

  if (verifyOnly) {
    // A plain update takes a station that runs the carried version for up to date, whatever its
    // flash holds: the note names the command that writes the file.
    pass::TJobResult told = result;
    if (result.Differs) {
      if (!told.Note.empty()) told.Note += " ";
      told.Note += "\"tvxboot flash " + std::string(eepromData ? "--eeprom " : "") +
                   ShellWord(plan.file) + "\" schreibt sie mit der Datei neu.";
    }
    return EndJob(report, job.Name(), told, true,
                  "Die Firmware der Station stimmt mit der Datei überein.");
  }
  const std::string done = plan.doneText.empty()
                               ? "Die Firmware wurde geschrieben, geprüft und gestartet; die "
                                 "Station läuft mit der Version "
                               : plan.doneText;
  return EndJob(report, job.Name(), result, false,
                done + VersionText(model.FirmwareVersion()) + ".");
}

}  // namespace tvx::cli
