#pragma once

#include <string>

#include "app/ConsoleReport.h"
#include "pass/StationJob.h"

namespace tvx::device {
class TDevice;
}

// What flash, verify, restore and backup show of a station's job: their status lines and their
// bar, and how each ends.
namespace tvx::cli {

class JobReport final : public pass::TJobView {
 public:
  // dataBytes: what one walk of writing or reading back the file stands for, for the bar's rate.
  JobReport(app::ConsoleReport& report, const device::TDevice& station, double dataBytes);

  void Phase(pass::TJobPhase phase) override;
  void Progress(pass::TJobPhase phase, int max, int position) override;
  void ProgressEnd(pass::TJobPhase phase) override;

 private:
  app::ConsoleReport& fReport;
  const device::TDevice& fStation;
  const double fDataBytes;
  // Writing and reading back fill the bar by halves; reading back alone fills it once.
  int fWalks = 1;
  int fWalk = 0;
  bool fBarShown = false;
};

// How a command that ran one station's job ends: done, or the failure with where the station
// stands (after a stop with the signal's exit code). putsBack: a comparison or a reading, which
// is done only when the station is as it was found afterwards.
int EndJob(app::ConsoleReport& report, const std::string& name, const pass::TJobResult& result,
           bool putsBack, const std::string& doneText);

}  // namespace tvx::cli
