// Update passes through the wizard on the offscreen platform, against one simulated station
// with USB timing: the wall time of download and verification against the waiting that the
// simulator imposed, and the process's peak resident memory while the passes ran.
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "PassTiming.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "platform/Synchronize.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace {

using tvx::app::TMainForm;
using tvx::pass::TPage;

// Passes on the progress bar's visibility to whichever PassTiming is attached at the moment; with
// none attached, changes go to the form alone.
class TimedForm : public TMainForm {
 public:
  TimedForm(QSettings& settings)
      : TMainForm([](tvx::pass::TWizardModel& model) { tvx::pass::TUpdateThread::Run(model); },
                  &settings) {}
  // The timing is told before the base class handles the change, so the form's own work on hiding
  // the bar stays out of the measured span. Repeated calls with unchanged visibility do no harm,
  // as PassTiming takes only the first start and the first end.
  void ProgressChanged() override {
    if (timing) timing->ProgressVisible(Model().Progress().Visible);
    TMainForm::ProgressChanged();
  }
  // Not owned: it points to a local of the pass loop in main, which resets it before that local
  // dies.
  tvx::bench::PassTiming* timing = nullptr;
};

void Click(TMainForm& form, const char* name) {
  form.findChild<QPushButton*>(QString::fromLatin1(name))->click();
  QCoreApplication::processEvents();
}

// Returns true as soon as the wizard is on a page other than Update, whether the pass succeeded or
// not, and false after ten minutes. WaitForMoreEvents blocks, so without the 20 ms tick a silent
// pass would never reach the deadline check.
bool WaitForPassEnd(TMainForm& form) {
  const QDeadlineTimer deadline(10 * 60 * 1000);
  QTimer tick;  // wakes the loop when nothing else does
  tick.start(20);
  while (form.Model().ActivePage() == TPage::Update) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int passCount = tvx::bench::PassCount(argc, argv);
  // Must precede the QApplication, whose constructor picks the platform plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tvx::app::QtDispatcher dispatcher;
  tvx::platform::SetSyncDispatcher(&dispatcher);
  tvx::firmware::RegisterCarriedResources();

  auto created = tvx::bench::UsbTimedStation();
  if (!created) return 1;
  tvx::sim::SimBus& bus = *created;
  tvx::testing::ScopedHidBackend scoped(std::move(created));

  // Declared before the settings, so that they are destroyed, and their file written, before the
  // directory is removed.
  QTemporaryDir settingsDir;
  QSettings settings(settingsDir.filePath("placement.ini"), QSettings::IniFormat);
  std::vector<tvx::bench::PassRecord> passes;
  int failed = 0;
  long rssBefore = -1;
  {
    TimedForm form(settings);
    form.show();
    form.findChild<QCheckBox*>("CheckBoxUpdateSameVersion")->setChecked(true);
    Click(form, "BitBtnNext");
    rssBefore = tvx::bench::MemoryKiB("VmRSS:");
    // From here VmHWM counts anew, so the peak read at the end leaves out start-up.
    tvx::bench::ResetPeakResident();
    for (int i = 0; i < passCount; ++i) {
      while (tvx::pass::TUpdateThread::AnyRunning())
        QCoreApplication::processEvents();
      if (i > 0 && !tvx::bench::WaitForRestartedStation(bus)) break;
      tvx::bench::PassTiming timing(bus);
      form.timing = &timing;
      if (i > 0) Click(form, "BitBtnReStart");
      Click(form, "BitBtnNext");
      const bool ended = WaitForPassEnd(form);
      const int result = ended && form.Model().ActivePage() == TPage::Success ? 0 : 1;
      // Detached before timing goes out of scope, since the form outlives it and may still report
      // progress.
      form.timing = nullptr;
      failed |= result;
      passes.push_back({result, timing.WallMs(), timing.ImposedMs(), timing.Ratio()});
      if (!ended) break;
    }
    // The pass may still be ending after it showed its result; it needs the form until then.
    while (tvx::pass::TUpdateThread::AnyRunning()) {
      dispatcher.ProcessPending();
      QCoreApplication::processEvents();
    }
  }
  // A high-water mark, so it still holds the passes' peak although the form is gone.
  const long peak = tvx::bench::MemoryKiB("VmHWM:");
  tvx::platform::SetSyncDispatcher(nullptr);
  // The extra text starts with a comma because PrintPasses appends it inside the summary's JSON
  // object. The first pass always leaves a record, so there is a median to pick.
  tvx::bench::PrintPasses("wizard", passes,
                          ", \"rss_before_kib\": " + std::to_string(rssBefore) +
                              ", \"peak_rss_kib\": " + std::to_string(peak));
  return failed;
}
