// An NSIS plug-in for the installer's layout check (check-windows-installer.sh): called from a
// page's show function as tvx_installer_layout::Report "<page>", it waits until the page is on
// the screen, measures every visible text of the installer's window with the font its control
// has, appends what it found to the file that TVX_INSTALLER_LAYOUT names, and moves on to the
// next page as a click on "Weiter" would.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The NSIS stack, as plug-ins receive it.
struct StackEntry {
  StackEntry* next;
  wchar_t text[1];
};

std::wstring Pop(StackEntry** top) {
  if (top == nullptr || *top == nullptr) return L"";
  StackEntry* entry = *top;
  std::wstring text = entry->text;
  *top = entry->next;
  GlobalFree(entry);
  return text;
}

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

int DpiOf(HWND window) {
  using Function = UINT(WINAPI*)(HWND);
  static const auto forWindow = reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = forWindow != nullptr ? forWindow(window) : 0;
  if (dpi != 0) return static_cast<int>(dpi);
  HDC screen = GetDC(nullptr);
  const int system = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return system;
}

struct PageReport {
  std::FILE* out;
  std::string page;
};

BOOL CALLBACK Measure(HWND control, LPARAM context) {
  PageReport& report = *reinterpret_cast<PageReport*>(context);
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t className[64] = {};
  GetClassNameW(control, className, 64);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  const int dpi = DpiOf(control);
  RECT client;
  GetClientRect(control, &client);
  int room = client.right;
  UINT format = DT_CALCRECT;
  const std::wstring kind = className;
  if (_wcsicmp(className, L"Static") == 0) {
    const LONG type = style & SS_TYPEMASK;
    if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
      format |= DT_WORDBREAK | DT_EXPANDTABS;
    } else if (type == SS_LEFTNOWORDWRAP) {
      format |= DT_SINGLELINE;
    } else {
      return TRUE;  // pictures, frames
    }
    if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
  } else if (_wcsicmp(className, L"Button") == 0) {
    const LONG type = style & BS_TYPEMASK;
    format |= (style & BS_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      room -= 2 * MulDiv(3, dpi, 96);  // inside the button's edges
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
               type == BS_AUTORADIOBUTTON) {
      room -= MulDiv(13 + 4, dpi, 96);  // the box and the gap after it
    } else if (type == BS_GROUPBOX) {
      room -= MulDiv(16, dpi, 96);
    } else {
      return TRUE;
    }
  } else {
    return TRUE;  // edit fields, progress bars, lists: no text of the installer's own to fit
  }
  if (text.empty()) {
    std::fprintf(report.out, "%s\t%s\tempty\n", report.page.c_str(), Utf8(kind).c_str());
    return TRUE;
  }
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT needed{0, 0, room, 0};
  DrawTextW(dc, text.c_str(), -1, &needed, format);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  const bool fits = needed.right <= room && needed.bottom <= client.bottom;
  std::wstring shown = text;
  for (wchar_t& c : shown) {
    if (c == L'\r' || c == L'\n' || c == L'\t') c = L' ';
  }
  std::fprintf(report.out, "%s\t%s\t%s\t%ldx%ld in %dx%ld\t%s\n", report.page.c_str(),
               Utf8(kind).c_str(), fits ? "fits" : "CUT", needed.right, needed.bottom, room,
               client.bottom, Utf8(shown).c_str());
  return TRUE;
}

// The page that is reported once the installer's message loop has shown it and its work is
// done ("Weiter" can be pressed).
HWND gParent = nullptr;
std::string gPage;
UINT_PTR gTimer = 0;

void CALLBACK MeasureShownPage(HWND, UINT, UINT_PTR, DWORD) {
  HWND next = GetDlgItem(gParent, IDOK);
  if (next != nullptr && !IsWindowEnabled(next)) return;  // still installing: once more later
  KillTimer(nullptr, gTimer);
  gTimer = 0;
  wchar_t path[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TVX_INSTALLER_LAYOUT", path, MAX_PATH) == 0) return;
  std::FILE* out = _wfopen(path, L"ab");
  if (out == nullptr) return;
  PageReport report{out, gPage};
  std::fprintf(out, "%s\tdpi\t%d\n", gPage.c_str(), DpiOf(gParent));
  EnumChildWindows(gParent, Measure, reinterpret_cast<LPARAM>(&report));
  std::fclose(out);
  PostMessageW(gParent, WM_COMMAND, IDOK, 0);
}

}  // namespace

extern "C" __declspec(dllexport) void Report(HWND parent, int, wchar_t*, StackEntry** stack,
                                             void*) {
  // Kept loaded for the timer: NSIS would unload it on return.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&Report)), &self);
  gParent = parent;
  gPage = Utf8(Pop(stack));
  if (gTimer != 0) KillTimer(nullptr, gTimer);
  gTimer = SetTimer(nullptr, 0, 200, MeasureShownPage);
}
