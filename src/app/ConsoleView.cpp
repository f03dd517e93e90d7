#include "app/ConsoleView.h"

#include <cstdio>

#include "app/UpdateThread.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"

namespace tvx::app {

namespace {

constexpr uint16_t kVendorId = 0x16D0;
constexpr uint16_t kProductId = 0x0B47;

// The data bytes of the Intel HEX lines a container holds.
double DataBytes(const container::TStringContainer& lines) {
  double bytes = 0;
  for (int i = 0; i < lines.LineCount(); ++i) {
    unsigned count = 0;
    unsigned type = 0;
    if (std::sscanf(lines.GetLine(i).c_str(), ":%2x%*4x%2x", &count, &type) == 2 && type == 0) {
      bytes += count;
    }
  }
  return bytes;
}

// The exit codes of a console pass.
constexpr int kFailed = 1;
constexpr int kNoStationFound = 3;

// For programs that read the JSON lines: words that do not depend on the language.
const char* OutcomeCode(TStationOutcome::Kind kind) {
  switch (kind) {
    case TStationOutcome::Kind::kUpdated:
      return "updated";
    case TStationOutcome::Kind::kNotNeeded:
      return "not_needed";
    case TStationOutcome::Kind::kNotOpened:
      return "not_opened";
    default:
      return "failed";
  }
}

}  // namespace

TConsoleView::TConsoleView(bool updateSameVersion, std::FILE* out, ConsoleReport::Style style)
    : fUpdateSameVersion(updateSameVersion), fReport(out, style) {
  fSearchUSB.SetVendorID(kVendorId);
  fSearchUSB.SetProductID(kProductId);
  fSearchUSB.SetSyncDataReceived(false);
  fSearchUSB.SetDropReceivedPackages(false);
}

int TConsoleView::RunPass() {
  platform::QueueDispatcher dispatcher;
  platform::SetSyncDispatcher(&dispatcher);
  fPage = TPage::Update;
  fOutcomes.clear();
  TUpdateThread::Run(*this);
  // This thread is the pass's user-interface thread until the result is shown.
  while (fPage == TPage::Update)
    dispatcher.WaitAndProcess(100);
  platform::SetSyncDispatcher(nullptr);
  // With more than one station, each one's outcome before the result.
  if (fOutcomes.size() > 1 || fReport.Json()) {
    for (const TStationOutcome& outcome : fOutcomes)
      fReport.Station(outcome.station, OutcomeCode(outcome.kind), outcome.text);
  }
  if (platform::InterruptRequested()) {
    return fReport.Interrupted(fFailText, 128 + platform::InterruptSignal());
  }
  if (fPage == TPage::Success) {
    return fReport.Result(true, "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.");
  }
  return fReport.Result(
      false,
      "Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!\n" + fFailText,
      fOutcomes.empty() ? kNoStationFound : kFailed);
}

void TConsoleView::ShowStationOutcome(const TStationOutcome& outcome) {
  fOutcomes.push_back(outcome);
}

void TConsoleView::SetUpdateInfo(const std::string& text) {
  fReport.Status(text);
}

void TConsoleView::SetProgressVisible(bool visible) {
  // The bar covers writing the firmware's data and reading it back.
  if (visible && !fProgressShown) fReport.ShowBar(2 * DataBytes(fFirmware));
  if (!visible) fReport.HideBar();
  fProgressShown = visible;
}

void TConsoleView::SetProgressRange(int min, int max) {
  fMin = min;
  fMax = max > min ? max : min + 1;
}

void TConsoleView::SetProgressPosition(int position) {
  fReport.Bar(100 * (position - fMin) / (fMax - fMin));
}

}  // namespace tvx::app
