#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct IAccPropServices;

namespace tvx::app::win {

// What a screen reader finds in the window beyond what the controls tell of themselves: roles
// and names set on them through Active Accessibility's annotation (a window class of our own is
// no dialog to it, an owner-drawn button names no caption), live regions, and their changes.
// Where annotation is not there (wine), the controls' own names stand.
class WinAccessibility {
 public:
  WinAccessibility();
  ~WinAccessibility();
  WinAccessibility(const WinAccessibility&) = delete;
  WinAccessibility& operator=(const WinAccessibility&) = delete;

  // ROLE_SYSTEM_DIALOG, ROLE_SYSTEM_PUSHBUTTON, ...
  void SetRole(HWND control, long role);
  void SetName(HWND control, const std::wstring& name);
  // What a screen reader reads after the name: the failure's station and where it stands.
  void SetDescription(HWND control, const std::wstring& description);
  // A text whose changes a screen reader speaks as they come; assertive ones at once.
  void SetLive(HWND control, bool assertive);
  // Tells a screen reader that the live text of the control has changed.
  static void LiveChanged(HWND control);

 private:
  // Each annotated window once, for its annotations to be cleared at the end.
  void Remember(HWND control);

  IAccPropServices* fServices = nullptr;
  bool fUninitialize = false;
  std::vector<HWND> fAnnotated;
};

// A caption as a screen reader names it: without the "&" that marks its letter.
std::wstring WithoutAccelerator(const std::wstring& caption);

}  // namespace tvx::app::win
