#pragma once

#include "app/ScreenshotTour.h"
#include "app/win/WinMainForm.h"

namespace tvx::app::win {

// The screenshot tour's hold on the Win32 window: clicks through the controls' own messages,
// pictures of the client area as it is drawn.
class WinTourWindow final : public TTourWindow {
 public:
  explicit WinTourWindow(WinMainForm& form) : fForm(form) {}

  void Show() override;
  void CheckSameVersion() override;
  void Click(pass::TButton button) override;
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override;
  bool Save(const std::string& path) override;

 private:
  WinMainForm& fForm;
};

}  // namespace tvx::app::win
