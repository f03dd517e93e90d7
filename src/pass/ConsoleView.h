#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "container/Container.h"
#include "pass/ConsoleReport.h"
#include "pass/UpdateForm.h"
#include "usb/HidUsb.h"

namespace tvx::app {

// The update pass in a terminal: its status lines, a progress bar and the result, without any
// window. The same pass as the wizard's.
class TConsoleView : public TUpdateForm {
 public:
  TConsoleView(bool updateSameVersion, std::FILE* out,
               ConsoleReport::Style style = ConsoleReport::Style::kText);

  // Runs one pass and serves its calls on this thread. 0 when it succeeded, 1 when it failed,
  // 3 when no station was found, 128 + the signal when the user stopped it.
  int RunPass();
  const std::string& FailText() const { return fFailText; }

  usb::THidUsb& SearchUSB() override { return fSearchUSB; }
  container::TStringContainer& FW_Travonix() override { return fFirmware; }
  bool UpdateSameVersion() const override { return fUpdateSameVersion; }
  void SetUpdateInfo(const std::string& text) override;
  void SetProgressVisible(bool visible) override;
  void SetProgressRange(int min, int max) override;
  void SetProgressPosition(int position) override;
  // The whole failure: a terminal has room for it.
  void SetFailText(const std::string&, const std::string& detail) override { fFailText = detail; }
  void ShowPage(TPage page) override { fPage = page; }
  void SetButtonEnabled(TButton, bool) override {}
  void SetButtonVisible(TButton, bool) override {}
  void SetButtonDefault(TButton, bool) override {}
  void FocusButton(TButton) override {}
  void Repaint() override {}
  bool ContinueAfterFailure() const override { return true; }
  void ShowStationOutcome(const TStationOutcome& outcome) override;
  device::TRetryHint RetryHint() const override { return fRetryHint; }
  void SetRetryHint(device::TRetryHint hint) { fRetryHint = std::move(hint); }
  TBeforeWrite BeforeWrite() const override { return fBeforeWrite; }
  void SetBeforeWrite(TBeforeWrite beforeWrite) { fBeforeWrite = std::move(beforeWrite); }

 private:
  usb::THidUsb fSearchUSB;
  container::TStringContainer fFirmware;
  const bool fUpdateSameVersion;
  ConsoleReport fReport;
  bool fProgressShown = false;
  int fMin = 0;
  int fMax = 100;
  std::string fFailText;
  std::vector<TStationOutcome> fOutcomes;
  device::TRetryHint fRetryHint{"Ein erneuter Aufruf bringt sie auf den neuesten Stand.",
                                "Ein erneuter Aufruf mit --force schreibt sie neu."};
  TBeforeWrite fBeforeWrite;
  TPage fPage = TPage::Update;
};

}  // namespace tvx::app
