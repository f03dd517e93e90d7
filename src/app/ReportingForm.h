#pragma once

#include "app/SessionReport.h"
#include "pass/UpdateForm.h"

namespace tvx::app {

// The wizard's form as one pass reaches it, noting the pass into the run's report: every status
// line and station, and at the end the report's file in the failure's detail (the failure
// page's tooltip). Everything else goes to the form as it is.
class ReportingForm final : public pass::TUpdateForm {
 public:
  // Begins the report's session: a pass is one report.
  ReportingForm(pass::TUpdateForm& form, SessionReport& report);

  usb::THidUsb& SearchUSB() override { return fForm.SearchUSB(); }
  container::TStringContainer& FW_Travonix() override { return fForm.FW_Travonix(); }
  bool UpdateSameVersion() const override { return fForm.UpdateSameVersion(); }
  void SetUpdateInfo(const std::string& text) override;
  void SetProgressVisible(bool visible) override { fForm.SetProgressVisible(visible); }
  void SetProgressRange(int min, int max) override { fForm.SetProgressRange(min, max); }
  void SetProgressPosition(int position) override { fForm.SetProgressPosition(position); }
  void SetFailText(const std::string& text, const std::string& detail) override;
  void ShowPage(pass::TPage page) override;
  void SetButtonEnabled(pass::TButton button, bool enabled) override {
    fForm.SetButtonEnabled(button, enabled);
  }
  void SetButtonVisible(pass::TButton button, bool visible) override {
    fForm.SetButtonVisible(button, visible);
  }
  void SetButtonDefault(pass::TButton button, bool isDefault) override {
    fForm.SetButtonDefault(button, isDefault);
  }
  void FocusButton(pass::TButton button) override { fForm.FocusButton(button); }
  void Repaint() override { fForm.Repaint(); }
  bool ContinueAfterFailure() const override { return fForm.ContinueAfterFailure(); }
  void ShowStationOutcome(const pass::TStationOutcome& outcome) override;
  device::TRetryHint RetryHint() const override { return fForm.RetryHint(); }
  pass::TSaveStep BeforeWrite() const override { return fForm.BeforeWrite(); }

 private:
  pass::TUpdateForm& fForm;
  SessionReport& fReport;
};

}  // namespace tvx::app
