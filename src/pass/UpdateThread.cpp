#include "pass/UpdateThread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "container/Container.h"
#include "device/Device.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"
#include "platform/SystemError.h"
#include "platform/TimerResolution.h"
#include "usb/HidUsb.h"

namespace tvx::pass {

namespace {

constexpr char kStopped[] = "Die Aktualisierung wurde abgebrochen.";

}  // namespace

void TUpdateThread::Run(TUpdateForm& aMainForm) {
  StartFreeOnTerminate(std::make_unique<TUpdateThread>(aMainForm));
}

namespace {
// Passes free themselves when they end, possibly while the program exits: never destroyed.
struct RunningPasses {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};
RunningPasses& Running() {
  static auto* running = new RunningPasses;
  return *running;
}
}  // namespace

TUpdateThread::TUpdateThread(TUpdateForm& aMainForm) : TThread(true), fMainForm(aMainForm) {
  std::lock_guard lock(Running().mutex);
  ++Running().count;
}

TUpdateThread::~TUpdateThread() {
  std::lock_guard lock(Running().mutex);
  --Running().count;
  Running().changed.notify_all();
}

bool TUpdateThread::AnyRunning() {
  std::lock_guard lock(Running().mutex);
  return Running().count > 0;
}

void TUpdateThread::WaitUntilNoneRunning() {
  std::unique_lock lock(Running().mutex);
  Running().changed.wait(lock, [] { return Running().count == 0; });
}

void TUpdateThread::SetProgress(platform::TObject* /*Sender*/, int Max, int Position) {
  fMaxProgress = Max;
  fPosition = Position;
  // Called before every chunk: the user-interface thread is asked only when the bar would
  // change, not thousands of times for the same position.
  const int percent = ProgressPercent(fPosition, fMaxProgress, fStep);
  if (percent == fShownPercent) return;
  fShownPercent = percent;
  Synchronize([this] { UpdateProgress(); });
}

void TUpdateThread::SetUpdateMessage(const std::string& text) {
  fUpdateMessage = text;
  Synchronize([this] { ShowUpdateMessage(); });
}

void TUpdateThread::ShowUpdateMessage() {
  fMainForm.SetUpdateInfo(fUpdateMessage);
  fMainForm.Repaint();
}

void TUpdateThread::ShowProgress() {
  fMainForm.SetProgressRange(0, 100);
  fMainForm.SetProgressPosition(0);
  fMainForm.SetProgressVisible(true);
  fStep = 0;
  fShownPercent = 0;
}

void TUpdateThread::UpdateProgress() {
  fMainForm.SetProgressPosition(ProgressPercent(fPosition, fMaxProgress, fStep));
  fMainForm.Repaint();
}

void TUpdateThread::HideProgress() {
  fMainForm.SetProgressVisible(false);
}

void TUpdateThread::ShowSuccess() {
  ShowPassSucceeded(fMainForm);
}

void TUpdateThread::ShowFail() {
  ShowPassFailed(fMainForm, fErrorMessage, fErrorDetail);
}

void TUpdateThread::Execute() {
  SetPriority(platform::TThreadPriority::tpLower);
  const platform::TimerResolution fineTimer;
  try {
    Pass();
  } catch (...) {
    // Whatever goes wrong, the pass ends on the failure page with a German text.
    if (fErrorMessage.empty()) {
      fErrorMessage = "Unerwarteter Fehler bei der Aktualisierung: " +
                      platform::ExceptionText(std::current_exception());
    }
  }
  // The stations are let go before the result shows: the owner may start another program then.
  // Only the connections hold them; the devices that use them go with this thread, after them.
  fConnections.clear();
  try {
    if (fErrorMessage.empty()) {
      Synchronize([this] { ShowSuccess(); });
    } else {
      Synchronize([this] { ShowFail(); });
    }
  } catch (...) {
    // The form could not be told; nothing else is left to do on this thread.
  }
}

void TUpdateThread::Pass() {
  container::TStringContainer& carried = fMainForm.FW_Travonix();
  LoadCarriedFirmware(carried);
  SetUpdateMessage("Suchen der Travonix...");

  usb::THidUsb& search = fMainForm.SearchUSB();
  int index = 0;
  std::string path;
  while (search.GetDeviceList(index, path) && !Interrupted()) {
    Pause(kPauseBeforeOpen);
    std::optional<TStationOutcome> unopened;
    if (auto found = OpenFoundStation(search, path, unopened)) {
      fSerials.push_back(found->Serial);
      fDeviceList.push_back(std::move(found->Device));
      fConnections.push_back(std::move(found->Connection));
    } else if (unopened) {
      fUnopened.push_back(*unopened);
    }
    ++index;
  }

  if (fDeviceList.empty()) {
    // The page says why the first could not be opened; the detail names each one.
    fErrorDetail = NoStationText(fUnopened);
    fErrorMessage = fUnopened.empty() ? fErrorDetail : UnopenedShortText(fUnopened.front());
    ReportUnopened();
    return;
  }
  const int count = static_cast<int>(fDeviceList.size());
  SetUpdateMessage(FoundText(count));
  Pause(kPauseAfterCount);

  for (int i = 0; i < count && !Interrupted(); ++i) {
    if (!fErrorMessage.empty() && !fMainForm.ContinueAfterFailure()) break;
    UpdateStation(i);
  }
  if (Interrupted() && fErrorMessage.empty()) fErrorMessage = kStopped;
  ReportUnopened();
}

// The pass's form as one station's job sees it: the pass's words, every change through the
// user-interface thread.
class TUpdateThread::StationView final : public TJobView {
 public:
  StationView(TUpdateThread& pass, const TPassStation& job) : fPass(pass), fJob(job) {}
  void Phase(TJobPhase phase) override {
    if (const auto text = PassStatusText(phase, fJob)) fPass.SetUpdateMessage(*text);
    if (phase == TJobPhase::kWriting) fPass.Synchronize([this] { fPass.ShowProgress(); });
  }
  void Progress(TJobPhase phase, int max, int position) override {
    const TPassBar bar = PassBar(phase, max, position);
    fPass.fStep = bar.Step;
    fPass.SetProgress(nullptr, bar.Max, bar.Position);
  }
  void ProgressEnd(TJobPhase phase) override {
    if (phase == TJobPhase::kWriting || phase == TJobPhase::kVerifying) WaitRound();
  }
  void WaitRound() override {
    fPass.Synchronize([this] { fPass.HideProgress(); });
  }

 private:
  TUpdateThread& fPass;
  const TPassStation& fJob;
};

void TUpdateThread::UpdateStation(int position) {
  TPassStation job;
  job.Carried = &fMainForm.FW_Travonix();
  job.UpdateSameVersion = fMainForm.UpdateSameVersion();
  job.Position = position + 1;
  job.Count = static_cast<int>(fDeviceList.size());
  job.Serial = fSerials[static_cast<size_t>(position)];
  job.RetryHint = fMainForm.RetryHint();
  job.BeforeWrite = fMainForm.BeforeWrite();
  StationView view(*this, job);
  const TStationOutcome outcome =
      pass::UpdateStation(*fDeviceList[static_cast<size_t>(position)], job, view);
  if (outcome.kind == TStationOutcome::Kind::kFailed && fErrorMessage.empty()) {
    fErrorMessage = outcome.text;
    fErrorDetail = "Travonix " + outcome.station + ": " + outcome.FullText();
  }
  Synchronize([this, &outcome] { fMainForm.ShowStationOutcome(outcome); });
}

void TUpdateThread::ReportUnopened() {
  for (const TStationOutcome& outcome : fUnopened) {
    if (fErrorMessage.empty()) {
      fErrorMessage = UnopenedShortText(outcome);
      fErrorDetail = UnopenedText(outcome);
    }
    Synchronize([this, &outcome] { fMainForm.ShowStationOutcome(outcome); });
  }
}

void TUpdateThread::Pause(uint32_t ms) {
  PassPause(ms);
}

bool TUpdateThread::Interrupted() {
  return platform::InterruptRequested();
}

}  // namespace tvx::pass
