#include "cli/JobReport.h"

#include <cstdint>

#include "cli/CommandLine.h"
#include "cli/FlashPlan.h"
#include "device/Device.h"

namespace tvx::cli {

using pass::TJobPhase;

JobReport::JobReport(app::ConsoleReport& report, const device::TDevice& station, double dataBytes)
    : fReport(report), fStation(station), fDataBytes(dataBytes) {}

void JobReport::Phase(TJobPhase phase) {
  switch (phase) {
    case TJobPhase::kBootloader:
      if (fStation.Mode() == device::dmProgram) fReport.Status("Starten des Bootloaders...");
      break;
    case TJobPhase::kSaving:
      fReport.Status("Sichern der bisherigen Firmware...");
      break;
    case TJobPhase::kReading: {
      fReport.Status("Lesen der Sektoren...");
      // Every readable sector is read twice.
      uint64_t readable = 0;
      for (int i = 0; i < fStation.Count(); ++i) {
        if (fStation.Items(i)->Readable()) readable += fStation.Items(i)->Size();
      }
      fReport.ShowBar(2.0 * static_cast<double>(readable));
      fBarShown = true;
      break;
    }
    case TJobPhase::kWriting:
      fWalks = 2;
      fReport.ShowBar(fDataBytes * fWalks);
      fBarShown = true;
      fReport.Status("Schreiben der Firmware...");
      break;
    case TJobPhase::kVerifying:
      if (fBarShown) {
        fWalk = 1;
      } else {
        fReport.ShowBar(fDataBytes);
        fBarShown = true;
      }
      fReport.Status("Prüfen der Firmware...");
      break;
    case TJobPhase::kRestarting:
      fReport.Status("Neustart der Station...");
      break;
    default:
      break;
  }
}

void JobReport::Progress(TJobPhase phase, int max, int position) {
  if (max <= 0) return;
  const int64_t share = 100LL * position / max;
  if (phase == TJobPhase::kReading) {
    fReport.Bar(static_cast<int>(share));
  } else if (phase == TJobPhase::kWriting || phase == TJobPhase::kVerifying) {
    fReport.Bar(static_cast<int>((100LL * fWalk + share) / fWalks));
  }
}

void JobReport::ProgressEnd(TJobPhase phase) {
  if (phase == TJobPhase::kSaving) return;
  fReport.HideBar();
  fBarShown = false;
}

int EndJob(app::ConsoleReport& report, const std::string& name, const pass::TJobResult& result,
           bool putsBack, const std::string& doneText) {
  const std::string station = "Travonix " + name + ": ";
  if (!result.Done) {
    const std::string told =
        station + result.Error + (result.Note.empty() ? "" : "\n" + result.Note);
    if (result.Stopped) return report.Interrupted(told, InterruptedCode());
    return report.Result(false, told, kFailed);
  }
  if (putsBack) {
    if (!result.AsFound) return report.Result(false, station + doneText + "\n" + result.Note);
    if (result.Stopped) return report.Interrupted(doneText, InterruptedCode());
  }
  return report.Result(true, doneText);
}

}  // namespace tvx::cli
