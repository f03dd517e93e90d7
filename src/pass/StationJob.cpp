#include "pass/StationJob.h"

#include "platform/Interrupt.h"

namespace tvx::pass {

namespace {

device::TStepHooks HooksOf(TJobSettings settings) {
  device::TStepHooks hooks;
  hooks.Name = std::move(settings.Name);
  hooks.StopRequested = [] { return platform::InterruptRequested(); };
  hooks.RetryHint = std::move(settings.RetryHint);
  hooks.NotInBootloader = std::move(settings.NotInBootloader);
  return hooks;
}

// The progress handler stays registered only while the walk runs, also when it ends in an
// exception.
class ProgressScope {
 public:
  ProgressScope(device::TDevice& station, device::TSetProgressEvent handler) : fStation(station) {
    fStation.RegisterEvents(std::move(handler));
  }
  ~ProgressScope() { fStation.RegisterEvents(nullptr); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  device::TDevice& fStation;
};

}  // namespace

TStationJob::TStationJob(device::TDevice& station, TJobSettings settings, TJobView& view)
    : fStation(station),
      fView(view),
      fFound{station.FirmwareVersion(), station.BootloaderVersion(), station.FirmwareValid(),
             station.Mode() == device::dmBootLoader},
      fSteps(station, settings.Timing, [&] {
        device::TStepHooks hooks = HooksOf(std::move(settings));
        hooks.Round = [this] { fView.WaitRound(); };
        hooks.Waiting = [this] { Enter(TJobPhase::kAwaitingBootloader); };
        return hooks;
      }()) {}

void TStationJob::Enter(TJobPhase phase) {
  fPhase = phase;
  fView.Phase(phase);
}

bool TStationJob::Walk(const std::function<bool()>& walk) {
  bool done = false;
  {
    const ProgressScope progress(fStation, [this](platform::TObject*, int max, int position) {
      fView.Progress(fPhase, max, position);
    });
    done = walk();
  }
  fView.ProgressEnd(fPhase);
  return done;
}

TJobResult TStationJob::Fail(const std::string& what) {
  // Putting a station back can take as long as two restarts: the view may say why it waits.
  // After a verified write there is nothing left to undo.
  if (!fSteps.AsFound() && !fWritten) Enter(TJobPhase::kPuttingBack);
  return End(false, what);
}

TJobResult TStationJob::End(bool done, const std::string& error) {
  TJobResult result;
  result.Done = done;
  result.Error = error;
  // A station back with its new firmware needs nothing; any other goes back to what it ran.
  result.Note = fSteps.LeaveSafely();
  result.AsFound = fSteps.AsFound();
  result.Stopped = fSteps.StopRequested();
  result.Differs = fSteps.Differs();
  return result;
}

TJobResult TStationJob::Run(const TJobPlan& plan) {
  using TKind = TJobPlan::TKind;
  std::string error;
  if (plan.Kind == TKind::kStart) {
    if (!fSteps.Restart(plan.Version, error)) return Fail(error);
    return End(true);
  }

  Enter(TJobPhase::kBootloader);
  if (!fSteps.EnterBootloader(error)) return Fail(error);
  // Only the station's map tells its window, and the station was touched to read it: from here
  // on whatever does not fit is that station's failure, and it is put back.
  for (const TMapCheck& check : plan.Checks) {
    if (const auto refused = check(fStation)) return Fail(*refused);
  }
  const auto stop = [this] { return fSteps.StopRequested(); };
  const auto save = [&](const TSaveStep& step) {
    return Walk([&] { return step(fStation, fSteps.Name(), fFound, stop, error); });
  };

  switch (plan.Kind) {
    case TKind::kRead:
      Enter(TJobPhase::kReading);
      if (!save(plan.Read)) return Fail(error);
      return End(true);
    case TKind::kCompare:
      Enter(TJobPhase::kVerifying);
      if (!Walk([&] { return fSteps.Verify(plan.Source, error); })) return Fail(error);
      return End(true);
    default:
      break;
  }

  if (plan.BeforeWrite) {
    Enter(TJobPhase::kSaving);
    if (!save(plan.BeforeWrite)) return Fail(error);
  }
  Enter(TJobPhase::kWriting);
  fWritten = Walk([&] {
    if (!fSteps.Download(plan.Source, error)) return false;
    Enter(TJobPhase::kVerifying);
    return fSteps.Verify(plan.Source, error);
  });
  if (!fWritten) return Fail(error);
  Enter(TJobPhase::kRestarting);
  if (!fSteps.Restart(plan.Version, error)) return Fail(error);
  return End(true);
}

}  // namespace tvx::pass
