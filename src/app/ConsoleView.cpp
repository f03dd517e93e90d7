#include "app/ConsoleView.h"

#include <unistd.h>

#include "app/UpdateThread.h"
#include "platform/Synchronize.h"

namespace tvx::app {

namespace {
constexpr int kBarWidth = 40;
constexpr uint16_t kVendorId = 0x16D0;
constexpr uint16_t kProductId = 0x0B47;
}  // namespace

TConsoleView::TConsoleView(bool updateSameVersion, std::FILE* out)
    : fUpdateSameVersion(updateSameVersion), fOut(out), fTerminal(isatty(fileno(out)) != 0) {
  fSearchUSB.SetVendorID(kVendorId);
  fSearchUSB.SetProductID(kProductId);
  fSearchUSB.SetSyncDataReceived(false);
  fSearchUSB.SetDropReceivedPackages(false);
}

int TConsoleView::RunPass() {
  platform::QueueDispatcher dispatcher;
  platform::SetSyncDispatcher(&dispatcher);
  fPage = TPage::Update;
  TUpdateThread::Run(*this);
  // This thread is the pass's user-interface thread until the result is shown.
  while (fPage == TPage::Update)
    dispatcher.WaitAndProcess(100);
  platform::SetSyncDispatcher(nullptr);
  if (fPage == TPage::Success) {
    std::fprintf(fOut, "Die Aktualisierung der Travonix wurde erfolgreich abgeschlossen.\n");
    return 0;
  }
  std::fprintf(fOut,
               "Die Aktualisierung konnte leider nicht erfolgreich abgeschlossen werden!\n%s\n",
               fFailText.c_str());
  return 1;
}

void TConsoleView::SetUpdateInfo(const std::string& text) {
  EndProgressLine();
  std::fprintf(fOut, "%s\n", text.c_str());
  std::fflush(fOut);
}

void TConsoleView::SetProgressVisible(bool visible) {
  if (!visible) EndProgressLine();
  fProgressShown = visible;
  fShownPosition = -1;
}

void TConsoleView::SetProgressRange(int min, int max) {
  fMin = min;
  fMax = max > min ? max : min + 1;
}

void TConsoleView::SetProgressPosition(int position) {
  if (!fProgressShown || position == fShownPosition) return;
  const int percent = 100 * (position - fMin) / (fMax - fMin);
  // Without a terminal, one line per tenth is enough for a log.
  if (!fTerminal && fShownPosition >= 0 && percent / 10 == fShownPosition / 10 && percent != 100) {
    return;
  }
  fShownPosition = position;
  const int filled = kBarWidth * percent / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  std::fprintf(fOut, fTerminal ? "\r[%s] %3d %%" : "[%s] %3d %%\n", bar.c_str(), percent);
  std::fflush(fOut);
}

void TConsoleView::EndProgressLine() {
  if (fTerminal && fShownPosition >= 0) std::fputc('\n', fOut);
  fShownPosition = -1;
}

void TConsoleView::ShowPage(TPage page) {
  EndProgressLine();
  fPage = page;
}

}  // namespace tvx::app
