#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/ConsoleReport.h"
#include "container/Container.h"
#include "pass/UpdateForm.h"
#include "usb/HidUsb.h"

namespace tvx::app {

// The update pass in a terminal: its status lines, a progress bar and the result, without any
// window. The same pass as the wizard's.
class TConsoleView : public pass::TUpdateForm {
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
  void ShowPage(pass::TPage page) override { fPage = page; }
  void SetButtonEnabled(pass::TButton, bool) override {}
  void SetButtonVisible(pass::TButton, bool) override {}
  void SetButtonDefault(pass::TButton, bool) override {}
  void FocusButton(pass::TButton) override {}
  void Repaint() override {}
  bool ContinueAfterFailure() const override { return true; }
  void ShowStationOutcome(const pass::TStationOutcome& outcome) override;
  device::TRetryHint RetryHint() const override { return fRetryHint; }
  void SetRetryHint(device::TRetryHint hint) { fRetryHint = std::move(hint); }
  pass::TSaveStep BeforeWrite() const override { return fBeforeWrite; }
  void SetBeforeWrite(pass::TSaveStep beforeWrite) { fBeforeWrite = std::move(beforeWrite); }

 private:
  usb::THidUsb fSearchUSB;
  container::TStringContainer fFirmware;
  const bool fUpdateSameVersion;
  ConsoleReport fReport;
  bool fProgressShown = false;
  int fMin = 0;
  int fMax = 100;
  std::string fFailText;
  std::vector<pass::TStationOutcome> fOutcomes;
  device::TRetryHint fRetryHint{"Ein erneuter Aufruf bringt sie auf den neuesten Stand.",
                                "Ein erneuter Aufruf mit --force schreibt sie neu."};
  pass::TSaveStep fBeforeWrite;
  pass::TPage fPage = pass::TPage::Update;
};

}  // namespace tvx::app
