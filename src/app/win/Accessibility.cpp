#include "app/win/Accessibility.h"

// The annotation's identifiers are defined here, once.
#include <initguid.h>
#include <objbase.h>
#include <oleacc.h>

#include <algorithm>

namespace tvx::app::win {

namespace {

// UI Automation's LiveSetting property, which annotation sets on a window (Windows 8 and later);
// mingw's headers do not name it.
constexpr GUID kLiveSetting = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr long kPolite = 1;
constexpr long kAssertive = 2;

}  // namespace

void WinAccessibility::Remember(HWND control) {
  if (std::find(fAnnotated.begin(), fAnnotated.end(), control) == fAnnotated.end())
    fAnnotated.push_back(control);
}

WinAccessibility::WinAccessibility() {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  fUninitialize = SUCCEEDED(initialized);
  void* services = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IAccPropServices, &services))) {
    fServices = static_cast<IAccPropServices*>(services);
  }
}

WinAccessibility::~WinAccessibility() {
  if (fServices != nullptr) {
    const MSAAPROPID properties[] = {PROPID_ACC_ROLE, PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION,
                                     kLiveSetting};
    for (HWND control : fAnnotated) {
      fServices->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, properties,
                                static_cast<int>(std::size(properties)));
    }
    fServices->Release();
  }
  if (fUninitialize) CoUninitialize();
}

void WinAccessibility::SetRole(HWND control, long role) {
  if (fServices == nullptr) return;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = role;
  if (SUCCEEDED(fServices->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                       PROPID_ACC_ROLE, value))) {
    Remember(control);
  }
}

void WinAccessibility::SetName(HWND control, const std::wstring& name) {
  if (fServices == nullptr) return;
  if (SUCCEEDED(fServices->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                          PROPID_ACC_NAME, name.c_str()))) {
    Remember(control);
  }
}

void WinAccessibility::SetDescription(HWND control, const std::wstring& description) {
  if (fServices == nullptr) return;
  if (SUCCEEDED(fServices->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                          PROPID_ACC_DESCRIPTION, description.c_str()))) {
    Remember(control);
  }
}

void WinAccessibility::SetLive(HWND control, bool assertive) {
  if (fServices == nullptr) return;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = assertive ? kAssertive : kPolite;
  if (SUCCEEDED(fServices->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                       kLiveSetting, value))) {
    Remember(control);
  }
}

void WinAccessibility::LiveChanged(HWND control) {
  NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, control, OBJID_CLIENT, CHILDID_SELF);
}

std::wstring WithoutAccelerator(const std::wstring& caption) {
  std::wstring name;
  for (size_t i = 0; i < caption.size(); ++i) {
    // The marker goes; of "&&", the "&" of the caption itself stays.
    if (caption[i] == L'&' && ++i == caption.size()) break;
    name += caption[i];
  }
  return name;
}

}  // namespace tvx::app::win
