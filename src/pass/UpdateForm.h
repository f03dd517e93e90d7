#pragma once

#include <string>

#include "device/RetryHint.h"
#include "pass/BeforeWrite.h"
#include "pass/StationOutcome.h"

namespace tvx::container {
class TStringContainer;
}
namespace tvx::usb {
class THidUsb;
}

namespace tvx::pass {

enum class TPage { Introduction, Connection, Update, Success, Fail };
enum class TButton { Cancel, ReStart, Next, Close };

// What the update pass reaches of its form: the wizard implements it with its widgets, the
// console with status lines and a progress bar, the tests with a recorder. The pass calls the
// methods after UpdateSameVersion only on the user-interface thread, through Synchronize.
class TUpdateForm {
 public:
  virtual ~TUpdateForm() = default;

  virtual usb::THidUsb& SearchUSB() = 0;
  virtual container::TStringContainer& FW_Travonix() = 0;
  // CheckBoxUpdateSameVersion; read from the pass's thread, and it cannot change during a pass.
  virtual bool UpdateSameVersion() const = 0;

  // LabelUpdateInfo.
  virtual void SetUpdateInfo(const std::string& text) = 0;
  // ProgressBarUpdate and its label LabelUpdate ("Fortschritt") together.
  virtual void SetProgressVisible(bool visible) = 0;
  virtual void SetProgressRange(int min, int max) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // LabelFail shows text; detail is the same failure with the station's name and where it
  // stands, for whoever has room for it (the label's tooltip, a console).
  virtual void SetFailText(const std::string& text, const std::string& detail) = 0;
  virtual void ShowPage(TPage page) = 0;
  virtual void SetButtonEnabled(TButton button, bool enabled) = 0;
  virtual void SetButtonVisible(TButton button, bool visible) = 0;
  virtual void SetButtonDefault(TButton button, bool isDefault) = 0;
  virtual void FocusButton(TButton button) = 0;
  // The form's immediate repaint.
  virtual void Repaint() = 0;

  // The wizard stops at the first failure; a console goes on with the other stations.
  virtual bool ContinueAfterFailure() const { return false; }
  // Each station's outcome when the pass is done with it.
  virtual void ShowStationOutcome(const TStationOutcome& /*outcome*/) {}
  // How the user finishes the work on a station that was left unfinished; the wizard's failure
  // page says it already.
  virtual device::TRetryHint RetryHint() const { return {}; }
  // Runs on the pass's thread once a station is in its bootloader and before anything of it is
  // erased (a backup of what it holds); empty: nothing runs, as in the wizard.
  virtual TSaveStep BeforeWrite() const { return {}; }
};

// The form as a pass leaves it: the success page with the close and restart buttons, or the
// failure page with text in LabelFail (detail beside it; an empty text leaves the label as it
// is) and the cancel and restart buttons. Called on the user-interface thread.
void ShowPassSucceeded(TUpdateForm& form);
void ShowPassFailed(TUpdateForm& form, const std::string& text, const std::string& detail);

}  // namespace tvx::pass
