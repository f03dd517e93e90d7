// update, flash and verify: the commands that write a station or compare its flash.
#include <cstdio>

#include "app/ConsoleReport.h"
#include "app/ConsoleView.h"
#include "cli/Commands.h"
#include "cli/HexCheck.h"
#include "cli/Stations.h"
#include "firmware/CarriedFirmware.h"

namespace tvx::cli {

namespace {

app::ConsoleReport::Style StyleOf(const CommandLine& line) {
  return line.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText;
}

// A station that was brought into its bootloader only to be read goes back to its application:
// its flash is unchanged, so it takes its valid mark again.
void BackToApplication(device::TDevice& model) {
  std::string ignored;
  if (model.FinishProgram(ignored)) model.Start(ignored);
}

}  // namespace

int RunUpdate(const CommandLine& line) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, {"--force"}, {}, error);
  if (!args) return Fail(kUsage, error);
  if (!args->words.empty()) return Fail(kUsage, "update kennt kein Argument " + args->words[0]);
  if (!line.station.empty() || !line.path.empty()) {
    return Fail(kUsage, "update bringt alle angeschlossenen Stationen auf den neuesten Stand; "
                        "--station und --path gelten hier nicht.");
  }
  firmware::RegisterCarriedResources();
  app::TConsoleView view(args->Has("--force"), stdout, StyleOf(line));
  return view.RunPass();
}

int RunFlash(const CommandLine& line, bool verifyOnly) {
  const char* name = verifyOnly ? "verify" : "flash";
  std::string error;
  const auto args = SplitCommandArgs(line.args, {}, {}, error);
  if (!args) return Fail(kUsage, error);
  if (args->words.size() != 1) {
    return Fail(kUsage, std::string(name) + " braucht genau eine Intel-HEX-Datei.");
  }
  const std::string& file = args->words[0];
  // Everything that can be judged without the station is judged before anything is sent.
  const auto summary = CheckHexFile(file, error);
  if (!summary) return Fail(kUsage, error);

  app::ConsoleReport report(stdout, StyleOf(line));
  for (const AddressRange& range : summary->ranges) {
    report.Status(std::string(verifyOnly ? "Zu prüfen: " : "Zu schreiben: ") + RangeText(range) +
                  " (" + std::to_string(range.end - range.begin) + " Bytes)");
  }
  ChosenStation chosen = ChooseStation({line.station, line.path, true}, nullptr);
  if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
  std::unique_ptr<Station>& station = chosen.station;
  const bool wasRunning = station->device->Mode() == device::dmProgram;
  if (wasRunning) report.Status("Starten des Bootloaders...");
  if (!EnterBootloader(station, nullptr, error)) return report.Result(false, error);
  device::TDevice& model = *station->device;

  if (const auto outside = OutsideWindow(*summary, model.GetFlashBase(), model.GetTotalSize())) {
    if (wasRunning) BackToApplication(model);
    return Fail(kUsage, *outside);
  }

  // Writing and reading back fill the bar by halves; verifying alone fills it once.
  const int phases = verifyOnly ? 1 : 2;
  int phase = 0;
  model.RegisterEvents([&](platform::TObject*, int max, int position) {
    if (max > 0) report.Bar((100 * phase + 100 * position / max) / phases);
  });
  report.ShowBar(static_cast<double>(summary->dataBytes) * phases);
  bool ok = true;
  if (!verifyOnly) {
    report.Status("Schreiben der Firmware...");
    ok = model.DownloadFile(file, error);
    if (!ok && error.empty()) error = "Die Station hat die geschriebene Firmware nicht angenommen!";
    ++phase;
  }
  if (ok) {
    report.Status("Prüfen der Firmware...");
    ok = model.VerifyFile(file, error);
    if (!ok && error.empty()) error = "Die Überprüfung der Firmware ist fehlgeschlagen!";
  }
  report.HideBar();
  model.RegisterEvents(nullptr);

  if (verifyOnly) {
    if (wasRunning) BackToApplication(model);
    return report.Result(ok, ok ? "Die Firmware der Station stimmt mit der Datei überein." : error);
  }
  if (ok && !model.Reset(false, error)) {
    if (error.empty()) error = "Die Travonix konnte nicht neu gestartet werden!";
    ok = false;
  }
  return report.Result(ok, ok ? "Die Firmware wurde geschrieben, geprüft und gestartet." : error);
}

}  // namespace tvx::cli
