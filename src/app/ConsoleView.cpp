#include "app/ConsoleView.h"

#include <cstdio>

#include "pass/StationUpdate.h"
#include "pass/UpdateThread.h"
#include "platform/Synchronize.h"

namespace tvx::app {

TConsoleView::TConsoleView(bool updateSameVersion, std::FILE* out, ConsoleReport::Style style)
    : fUpdateSameVersion(updateSameVersion), fReport(out, style) {
  pass::PrepareSearch(fSearchUSB);
}

int TConsoleView::RunPass() {
  platform::QueueDispatcher dispatcher;
  platform::SetSyncDispatcher(&dispatcher);
  fPage = pass::TPage::Update;
  fOutcomes.clear();
  pass::TUpdateThread::Run(*this);
  // This thread is the pass's user-interface thread until the result is shown.
  while (fPage == pass::TPage::Update)
    dispatcher.WaitAndProcess(100);
  // The result is shown, but the pass's thread may still be ending: nothing it may touch goes
  // before it.
  pass::TUpdateThread::WaitUntilNoneRunning();
  platform::SetSyncDispatcher(nullptr);
  return fReport.PassEnd(fOutcomes, fPage == pass::TPage::Success, fFailText);
}

void TConsoleView::ShowStationOutcome(const pass::TStationOutcome& outcome) {
  fOutcomes.push_back(outcome);
}

void TConsoleView::SetUpdateInfo(const std::string& text) {
  fReport.Status(text);
}

void TConsoleView::SetProgressVisible(bool visible) {
  // The bar covers writing the firmware's data and reading it back.
  if (visible && !fProgressShown) fReport.ShowBar(2 * pass::FirmwareDataBytes(fFirmware));
  if (!visible) fReport.HideBar();
  fProgressShown = visible;
}

void TConsoleView::SetProgressRange(int min, int max) {
  fMin = min;
  // An empty or reversed range is widened to one step, because SetProgressPosition divides by its
  // width. With 0 to 200, position 50 gives 25 percent.
  fMax = max > min ? max : min + 1;
}

void TConsoleView::SetProgressPosition(int position) {
  fReport.Bar(100 * (position - fMin) / (fMax - fMin));
}

}  // namespace tvx::app
