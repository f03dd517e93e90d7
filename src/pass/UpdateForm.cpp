#include "pass/UpdateForm.h"

namespace tvx::pass {

void ShowPassSucceeded(TUpdateForm& form) {
  form.ShowPage(TPage::Success);
  form.SetButtonEnabled(TButton::Cancel, true);
  form.SetButtonEnabled(TButton::Next, true);
  form.SetButtonVisible(TButton::Cancel, false);
  form.SetButtonVisible(TButton::Next, false);
  form.SetButtonVisible(TButton::Close, true);
  form.SetButtonDefault(TButton::Close, true);
  form.FocusButton(TButton::Close);
  form.SetButtonVisible(TButton::ReStart, true);
  form.Repaint();
}

void ShowPassFailed(TUpdateForm& form, const std::string& text, const std::string& detail) {
  form.ShowPage(TPage::Fail);
  if (!text.empty()) form.SetFailText(text, detail.empty() ? text : detail);
  form.SetButtonEnabled(TButton::Cancel, true);
  form.SetButtonEnabled(TButton::Next, true);
  form.SetButtonVisible(TButton::Cancel, true);
  form.SetButtonVisible(TButton::Close, false);
  form.SetButtonVisible(TButton::Next, false);
  form.SetButtonVisible(TButton::ReStart, true);
  form.SetButtonDefault(TButton::ReStart, true);
  form.FocusButton(TButton::ReStart);
  form.Repaint();
}

}  // namespace tvx::pass
