#include "app/win/SingleInstance.h"

#include "app/win/WinMainForm.h"

namespace tvx::app::win {

namespace {

constexpr DWORD kLookEveryMs = 100;

}  // namespace

SingleInstance::SingleInstance(const wchar_t* name) : name_(name) {}

SingleInstance::Claim SingleInstance::Take(DWORD reachForMs) {
  // Not owned, only there: a mutex that a thread owned would be released by that thread alone.
  mutex_ = platform::win::UniqueHandle(CreateMutexW(nullptr, FALSE, name_));
  const DWORD made = GetLastError();
  // One that cannot be made at all (no rights to the name) is no wizard that runs.
  if (!mutex_.Valid() && made != ERROR_ACCESS_DENIED) return Claim::kFirst;
  if (mutex_.Valid() && made != ERROR_ALREADY_EXISTS) return Claim::kFirst;
  mutex_.Reset();
  const ULONGLONG end = GetTickCount64() + reachForMs;
  for (;;) {
    if (HWND first = FindWizardWindow()) {
      BringToFront(first);
      return Claim::kHandedOver;
    }
    if (GetTickCount64() >= end) return Claim::kUnreachable;
    Sleep(kLookEveryMs);
  }
}

void BringToFront(HWND window) {
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  ShowWindow(window, SW_SHOW);
  // A program the user just started may hand the foreground on.
  SetForegroundWindow(window);
}

}  // namespace tvx::app::win
