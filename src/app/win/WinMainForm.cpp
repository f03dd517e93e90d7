#include "app/win/WinMainForm.h"

#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <cwchar>

#include "app/win/Artwork.h"
#include "app/win/WinDispatcher.h"
#include "app/win/WinDpi.h"
#include "platform/Synchronize.h"
#include "platform/win/WinText.h"

namespace tvx::app::win {

namespace {

constexpr wchar_t kFormClass[] = L"TVX_BootLoader.MainForm";
constexpr wchar_t kPanelClass[] = L"TVX_BootLoader.Panel";
constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
constexpr int kGlyphGap = 4;

COLORREF ToColorRef(const pass::TColour& colour) {
  return RGB(colour.Red, colour.Green, colour.Blue);
}

HFONT NewFont(const pass::TFontSpec& layout, int height) {
  return CreateFontW(-height, 0, 0, 0, layout.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, platform::win::ToWide(layout.Family).c_str());
}

// A panel or a page: it paints its own background and hands what its controls report to the
// form.
LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT rect;
      GetClientRect(panel, &rect);
      FillRect(reinterpret_cast<HDC>(wParam), &rect,
               reinterpret_cast<HBRUSH>(GetWindowLongPtrW(panel, GWLP_USERDATA)));
      return 1;
    }
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetAncestor(panel, GA_ROOT), message, wParam, lParam);
    default:
      return DefWindowProcW(panel, message, wParam, lParam);
  }
}

void RegisterClasses() {
  static const bool registered = [] {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = DefWindowProcW;  // replaced once the form's object is known
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);
    WNDCLASSEXW panel = form;
    panel.lpfnWndProc = PanelProc;
    panel.hbrBackground = nullptr;
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    return true;
  }();
  (void)registered;
}

std::wstring Wide(const std::string& text) {
  return platform::win::ToWide(text);
}

}  // namespace

HWND FindWizardWindow() {
  return FindWindowW(kFormClass, nullptr);
}

int SheetId(pass::TPage page) {
  return 20 + static_cast<int>(page);
}

int ControlId(pass::TPage page, size_t index) {
  return 1000 + 100 * static_cast<int>(page) + static_cast<int>(index);
}

int ButtonId(pass::TButton button) {
  return 100 + static_cast<int>(button);
}

WinMainForm::WinMainForm(pass::TWizardModel::PassStarter passStarter, pass::TFormStore& store)
    : fModel(std::move(passStarter), store) {
  RegisterClasses();
  fMessageHook = [this](const std::string& text) {
    fMessageShown = true;
    MessageBoxW(fWindow, Wide(text).c_str(), Wide(pass::kMessageTitle).c_str(),
                MB_OK | MB_ICONINFORMATION);
    fMessageShown = false;
  };
  fHeaderBrush = CreateSolidBrush(ToColorRef(pass::kHeaderGrey));

  // Created at the tables' size; once the window's monitor and so its density are known, its
  // contents and its size follow that.
  const SIZE frame =
      FrameForClient(pass::kClientWidth, pass::kClientHeight, kFormStyle, kFormExStyle, fDpi);
  fWindow = CreateWindowExW(kFormExStyle, kFormClass, Wide(pass::kTitle).c_str(), kFormStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(fWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(fWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  // A window class of its own is no dialog to a screen reader unless it is told.
  fAccessibility.SetRole(fWindow, ROLE_SYSTEM_DIALOG);
  CreateComponents();
  ApplyDpi(WindowDpi(fWindow));
  SizeWindow(nullptr);
  fModel.SetView(this);
  FormCreate();
}

WinMainForm::~WinMainForm() {
  if (fWindow != nullptr && IsWindow(fWindow)) {
    // The program ends without asking, as after its loop: the placement is saved all the same.
    fModel.FormDestroy(Placement());
    DestroyWindow(fWindow);
  }
  fModel.SetView(nullptr);
  for (HBITMAP bitmap : fGlyphs)
    DeleteObject(bitmap);
  for (HBITMAP bitmap : fDisabledGlyphs)
    DeleteObject(bitmap);
  for (const Picture& picture : fPictures)
    DeleteObject(picture.bitmap);
  for (HICON icon : fIcons)
    DestroyIcon(icon);
  DeleteObject(fFont);
  DeleteObject(fHeaderFont);
  for (const auto& [height, font] : fSmallerFonts)
    DeleteObject(font);
  DeleteObject(fHeaderBrush);
}

HWND WinMainForm::NewChild(const wchar_t* windowClass, const std::wstring& text, DWORD style,
                           const pass::TRect& rect, HWND parent, int id, bool sizedToText,
                           bool wraps) {
  // Placed by ApplyDpi.
  HWND child = CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  fPlaced.push_back({child, rect, sizedToText, wraps});
  return child;
}

HWND WinMainForm::NewPanel(const pass::TRect& rect, HWND parent, int id, HBRUSH brush) {
  HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                               WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
  fPlaced.push_back({panel, rect, false, false});
  return panel;
}

HWND WinMainForm::NewPicture(const pass::TRect& rect, HWND parent, int id, DWORD style,
                             const char* art, COLORREF background, const char* description) {
  // A picture's text is what a screen reader names it by; it draws none.
  HWND picture = NewChild(L"STATIC", Wide(description), style | SS_BITMAP, rect, parent, id);
  fPictures.push_back({picture, art, background, nullptr});
  return picture;
}

int WinMainForm::Scaled(int length) const {
  return pass::ScaledLength(length, fDpi);
}

void WinMainForm::CreateComponents() {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const HBRUSH faceBrush = GetSysColorBrush(COLOR_BTNFACE);

  HWND header = NewPanel(pass::kHeaderRect, fWindow, kHeaderPanelId, fHeaderBrush);
  fNamed["PanelPageControl"] = header;
  fHeaderLabel = NewChild(L"STATIC", Wide(fModel.HeaderCaption()),
                          WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, pass::kHeaderLabelRect,
                          header, kHeaderLabelId);
  fInks[fHeaderLabel] = {ToColorRef(pass::kHeaderInk), fHeaderBrush};
  fNamed["LabelPageControl"] = fHeaderLabel;
  HWND headerPicture = NewPicture(pass::kHeaderPictureRect, header, kHeaderPictureId,
                                  WS_VISIBLE | SS_CENTERIMAGE, pass::kHeaderPicture,
                                  ToColorRef(pass::kHeaderGrey), pass::kHeaderPictureDescription);
  fNamed["ImagePageControl"] = headerPicture;
  fInks[headerPicture] = {0, fHeaderBrush};

  HWND pages = NewPanel(pass::kPageRect, fWindow, kPageControlId, faceBrush);
  fNamed["PageControl"] = pages;
  for (const pass::TPageSpec& page : pass::Pages()) {
    HWND sheet = NewPanel({0, 0, pass::kPageRect.Width, pass::kPageRect.Height}, pages,
                          SheetId(page.Page), faceBrush);
    ShowWindow(sheet, page.Page == fModel.ActivePage() ? SW_SHOW : SW_HIDE);
    fSheets[static_cast<size_t>(page.Page)] = sheet;
    fNamed[page.Name] = sheet;
    for (size_t i = 0; i < page.Controls.size(); ++i) {
      const pass::TControlSpec& layout = page.Controls[i];
      const DWORD visible = layout.Visible ? WS_VISIBLE : 0;
      const int id = ControlId(page.Page, i);
      HWND control = nullptr;
      switch (layout.Kind) {
        case pass::TControlKind::kLabel: {
          // Of width 0: sized to its text, on one line.
          const bool sizedToText = layout.Rect.Width == 0;
          const DWORD style =
              visible | SS_NOPREFIX | SS_NOTIFY | (sizedToText ? SS_LEFTNOWORDWRAP : SS_LEFT);
          control = NewChild(L"STATIC", Wide(layout.Text), style, layout.Rect, sheet, id,
                             sizedToText, !sizedToText);
          fInks[control] = {
              layout.Colour ? ToColorRef(*layout.Colour) : GetSysColor(COLOR_WINDOWTEXT),
              faceBrush};
          if (layout.Spoken != pass::TSpoken::kWhenRead)
            fAccessibility.SetLive(control, layout.Spoken == pass::TSpoken::kResult);
          break;
        }
        case pass::TControlKind::kPicture:
          control =
              NewPicture(layout.Rect, sheet, id, visible, layout.Text, face, layout.Description);
          fInks[control] = {0, faceBrush};
          break;
        case pass::TControlKind::kCheckBox:
          control = NewChild(L"BUTTON", Wide(layout.Text), visible | WS_TABSTOP | BS_AUTOCHECKBOX,
                             layout.Rect, sheet, id);
          fInks[control] = {GetSysColor(COLOR_WINDOWTEXT), faceBrush};
          break;
        case pass::TControlKind::kProgressBar:
          control = NewChild(PROGRESS_CLASSW, Wide(layout.Description), visible | PBS_SMOOTH,
                             layout.Rect, sheet, id);
          SendMessageW(control, PBM_SETRANGE32, 0, pass::kProgressMax);
          break;
      }
      if (*layout.Name != '\0') fNamed[layout.Name] = control;
    }
  }

  HWND buttons = NewPanel(pass::kButtonBarRect, fWindow, kButtonPanelId, faceBrush);
  fNamed["PanelButtons"] = buttons;
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    const size_t index = static_cast<size_t>(layout.Button);
    const pass::TButtonState& state = fModel.Button(layout.Button);
    fButtons[index] =
        NewChild(L"BUTTON", Wide(state.Caption),
                 (state.Visible ? WS_VISIBLE : 0) | WS_TABSTOP | BS_OWNERDRAW,
                 {layout.Left, pass::kButtonTop, pass::kButtonWidth, pass::kButtonHeight}, buttons,
                 ButtonId(layout.Button));
    // Drawn by the form, the button tells a screen reader neither its role nor its caption.
    fAccessibility.SetRole(fButtons[index], ROLE_SYSTEM_PUSHBUTTON);
    fAccessibility.SetName(fButtons[index], WithoutAccelerator(Wide(state.Caption)));
    fNamed[layout.Name] = fButtons[index];
  }
  // The tab order is the order of the windows.
  HWND previous = HWND_TOP;
  for (int order = 0; order < static_cast<int>(pass::Buttons().size()); ++order) {
    for (const pass::TButtonSpec& layout : pass::Buttons()) {
      if (layout.TabOrder != order) continue;
      SetWindowPos(Button(layout.Button), previous, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      previous = Button(layout.Button);
    }
  }

  // The failure page's label has room for the failure only: the station and where it stands
  // are in its tooltip.
  fTooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, fWindow,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = fWindow;
  tool.uId = reinterpret_cast<UINT_PTR>(Control("LabelFail"));
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(fTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void WinMainForm::ApplyDpi(int dpi) {
  fDpi = dpi;
  const HFONT oldFont = fFont;
  const HFONT oldHeaderFont = fHeaderFont;
  std::map<int, HFONT> oldSmallerFonts;
  oldSmallerFonts.swap(fSmallerFonts);
  fFont = NewFont(pass::kFormFont, pass::ScaledFontHeight(pass::kFormFont, dpi));
  fHeaderFont = NewFont(pass::kHeaderFont, pass::ScaledFontHeight(pass::kHeaderFont, dpi));

  for (Picture& picture : fPictures) {
    const auto placed = std::find_if(fPlaced.begin(), fPlaced.end(),
                                     [&](const Placed& p) { return p.window == picture.window; });
    const pass::TRect rect = pass::ScaledRect(placed->rect, dpi);
    HBITMAP bitmap = ArtBitmap(picture.art, placed->rect.Width, placed->rect.Height, rect.Width,
                               rect.Height, picture.background);
    const auto shown = reinterpret_cast<HBITMAP>(
        SendMessageW(picture.window, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // A control that kept a copy of the last one hands that back; it is ours to free as well.
    if (shown != nullptr && shown != picture.bitmap) DeleteObject(shown);
    if (picture.bitmap != nullptr) DeleteObject(picture.bitmap);
    picture.bitmap = bitmap;
  }
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    const size_t index = static_cast<size_t>(layout.Button);
    DeleteObject(fGlyphs[index]);
    DeleteObject(fDisabledGlyphs[index]);
    const int size = Scaled(pass::kGlyphSize);
    fGlyphs[index] = ArtBitmap(layout.Glyph, pass::kGlyphSize, pass::kGlyphSize, size, size, face);
    fDisabledGlyphs[index] = ArtBitmap((std::string(layout.Glyph) + "-disabled").c_str(),
                                       pass::kGlyphSize, pass::kGlyphSize, size, size, face);
  }
  for (size_t i = 0; i < fIcons.size(); ++i) {
    HICON icon = ArtIcon(pass::kProgramIcon, SystemMetricAt(i == 0 ? SM_CXICON : SM_CXSMICON, dpi));
    SendMessageW(fWindow, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                 reinterpret_cast<LPARAM>(icon));
    if (fIcons[i] != nullptr) DestroyIcon(fIcons[i]);
    fIcons[i] = icon;
  }

  // Every control in its place, the labels that fit their text measured with the new font.
  for (const Placed& placed : fPlaced) {
    const HFONT font = placed.window == fHeaderLabel ? fHeaderFont : fFont;
    SendMessageW(placed.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    pass::TRect rect = pass::ScaledRect(placed.rect, dpi);
    if (placed.sizedToText) {
      std::wstring text(static_cast<size_t>(GetWindowTextLengthW(placed.window)) + 1, L'\0');
      text.resize(static_cast<size_t>(
          GetWindowTextW(placed.window, text.data(), static_cast<int>(text.size()))));
      HDC dc = GetDC(placed.window);
      HGDIOBJ old = SelectObject(dc, font);
      SIZE size{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      SelectObject(dc, old);
      ReleaseDC(placed.window, dc);
      rect.Width = size.cx;
      rect.Height = size.cy;
    }
    SetWindowPos(placed.window, nullptr, rect.Left, rect.Top, rect.Width, rect.Height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (placed.wraps) FitText(placed.window);
  }
  if (oldFont != nullptr) DeleteObject(oldFont);
  if (oldHeaderFont != nullptr) DeleteObject(oldHeaderFont);
  for (const auto& [height, font] : oldSmallerFonts)
    DeleteObject(font);
  SendMessageW(fTooltip, TTM_SETMAXTIPWIDTH, 0, Scaled(400));
}

HFONT WinMainForm::FormFont(int height) {
  if (height >= pass::ScaledFontHeight(pass::kFormFont, fDpi)) return fFont;
  HFONT& font = fSmallerFonts[height];
  if (font == nullptr) font = NewFont(pass::kFormFont, height);
  return font;
}

void WinMainForm::FitText(HWND label) {
  const auto placed = std::find_if(fPlaced.begin(), fPlaced.end(),
                                   [&](const Placed& p) { return p.window == label; });
  if (placed == fPlaced.end()) return;
  const pass::TRect rect = pass::ScaledRect(placed->rect, fDpi);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(label)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(label, text.data(), static_cast<int>(text.size()))));
  // The fonts of one family differ from system to system, and their widths do not grow with
  // the density in step: what fits is measured, as the label will draw it.
  const int full = pass::ScaledFontHeight(pass::kFormFont, fDpi);
  HFONT chosen = fFont;
  HDC dc = GetDC(label);
  for (int height = full; height >= std::max(1, full * 3 / 4); --height) {
    chosen = FormFont(height);
    HGDIOBJ old = SelectObject(dc, chosen);
    RECT room{0, 0, rect.Width, 0};
    DrawTextW(dc, text.c_str(), -1, &room,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    if (room.right <= rect.Width && room.bottom <= rect.Height) break;
  }
  ReleaseDC(label, dc);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
}

void WinMainForm::SizeWindow(const RECT* suggested) {
  const int width = Scaled(pass::kClientWidth);
  const int height = Scaled(pass::kClientHeight);
  const SIZE frame = FrameForClient(width, height, kFormStyle, kFormExStyle, fDpi);
  RECT now;
  GetWindowRect(fWindow, &now);
  const POINT at =
      suggested != nullptr ? POINT{suggested->left, suggested->top} : POINT{now.left, now.top};
  SetWindowPos(fWindow, nullptr, at.x, at.y, frame.cx, frame.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  // A system that draws every window's frame at one density has its own idea of the frame:
  // what must come out right is the client area.
  RECT client;
  GetClientRect(fWindow, &client);
  if (client.right != width || client.bottom != height) {
    SetWindowPos(fWindow, nullptr, 0, 0, frame.cx + width - client.right,
                 frame.cy + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void WinMainForm::FormCreate() {
  RECT frame;
  GetWindowRect(fWindow, &frame);
  const auto place = fModel.FormCreate(
      frame.right - frame.left, frame.bottom - frame.top,
      {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
      {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
       GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)});
  SetWindowTextW(fWindow, Wide(fModel.Caption()).c_str());
  if (place) {
    SetWindowPos(fWindow, nullptr, place->X, place->Y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HWND WinMainForm::Control(const char* name) const {
  const auto found = fNamed.find(name);
  return found == fNamed.end() ? nullptr : found->second;
}

bool WinMainForm::TranslateKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || (msg.wParam != VK_RETURN && msg.wParam != VK_ESCAPE)) {
    return false;
  }
  if (msg.hwnd != fWindow && !IsChild(fWindow, msg.hwnd)) return false;
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0) {
    return false;
  }
  std::optional<pass::TButton> focused;
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    if (Button(layout.Button) == GetFocus()) focused = layout.Button;
  }
  const auto target =
      fModel.KeyTarget(msg.wParam == VK_RETURN ? pass::TKey::kEnter : pass::TKey::kEscape, focused);
  if (target) fModel.BitBtnClick(*target);
  return true;
}

int WinMainForm::Run() {
  fQuitWhenGone = true;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (TranslateKey(msg) || IsDialogMessageW(fWindow, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

void WinMainForm::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

bool WinMainForm::ProcessMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    // The loop of whoever runs one ends too.
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  if (TranslateKey(msg) || (IsWindow(fWindow) && IsDialogMessageW(fWindow, &msg))) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

bool WinMainForm::CaptureClient(std::vector<uint32_t>& pixels, int& width, int& height) const {
  RECT client;
  GetClientRect(fWindow, &client);
  width = client.right;
  height = client.bottom;
  void* bits = nullptr;
  HDC window = GetDC(fWindow);
  HDC memory = CreateCompatibleDC(window);
  HBITMAP section = NewTopDownSection(window, width, height, bits);
  bool ok = section != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, section);
    ok = BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY) != 0;
    GdiFlush();
    const auto* first = static_cast<const uint32_t*>(bits);
    pixels.assign(first, first + static_cast<size_t>(width) * static_cast<size_t>(height));
    SelectObject(memory, old);
    DeleteObject(section);
  }
  DeleteDC(memory);
  ReleaseDC(fWindow, window);
  return ok;
}

void WinMainForm::PageChanged() {
  // The page changes in one step: no drawing from the caption to the page.
  SendMessageW(fWindow, WM_SETREDRAW, FALSE, 0);
  SetWindowTextW(fHeaderLabel, Wide(fModel.HeaderCaption()).c_str());
  for (const pass::TPageSpec& page : pass::Pages()) {
    ShowWindow(Sheet(page.Page), page.Page == fModel.ActivePage() ? SW_SHOW : SW_HIDE);
  }
  SendMessageW(fWindow, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(fWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void WinMainForm::ButtonChanged(pass::TButton which) {
  const pass::TButtonState& state = fModel.Button(which);
  HWND button = Button(which);
  SetWindowTextW(button, Wide(state.Caption).c_str());
  fAccessibility.SetName(button, WithoutAccelerator(Wide(state.Caption)));
  EnableWindow(button, state.Enabled ? TRUE : FALSE);
  ShowWindow(button, state.Visible ? SW_SHOWNA : SW_HIDE);
  InvalidateRect(button, nullptr, TRUE);
}

void WinMainForm::FocusButton(pass::TButton button) {
  SetFocus(Button(button));
}

void WinMainForm::TextChanged(pass::TText text) {
  switch (text) {
    case pass::TText::kUpdateInfo:
      SetWindowTextW(Control("LabelUpdateInfo"), Wide(fModel.Text(text)).c_str());
      FitText(Control("LabelUpdateInfo"));
      break;
    case pass::TText::kFail:
      SetWindowTextW(Control("LabelFail"), Wide(fModel.Text(text)).c_str());
      FitText(Control("LabelFail"));
      fFailDetail = Wide(fModel.FailDetail());
      // Read, as the tooltip shows it, after the failure.
      fAccessibility.SetDescription(Control("LabelFail"), fFailDetail);
      break;
    case pass::TText::kCheckBox:
      SetWindowTextW(Control(pass::kCheckBoxName), Wide(fModel.Text(text)).c_str());
      break;
  }
}

void WinMainForm::ProgressChanged() {
  const pass::TProgressState& progress = fModel.Progress();
  HWND bar = Control("ProgressBarUpdate");
  SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(progress.Min), progress.Max);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress.Position), 0);
  ShowWindow(bar, progress.Visible ? SW_SHOWNA : SW_HIDE);
  ShowWindow(Control("LabelUpdate"), progress.Visible ? SW_SHOWNA : SW_HIDE);
}

void WinMainForm::Repaint() {
  RedrawWindow(fWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void WinMainForm::ShowInformation(const std::string& text) {
  if (fMessageHook) fMessageHook(text);
}

void WinMainForm::CloseInformation() {
  if (!fMessageShown) return;
  // The message box is a dialog of this thread that the form owns.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM form) {
        wchar_t name[16];
        if (GetWindow(window, GW_OWNER) == reinterpret_cast<HWND>(form) &&
            GetClassNameW(window, name, 16) > 0 && wcscmp(name, L"#32770") == 0) {
          SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(fWindow));
}

void WinMainForm::Announce(pass::TAnnouncement what) {
  if (what == pass::TAnnouncement::kStatus) {
    WinAccessibility::LiveChanged(Control("LabelUpdateInfo"));
    return;
  }
  for (const pass::TControlSpec& control : pass::PageSpec(fModel.ActivePage()).Controls) {
    if (control.Spoken == pass::TSpoken::kResult)
      WinAccessibility::LiveChanged(Control(control.Name));
  }
}

void WinMainForm::CloseWindow() {
  SendMessageW(fWindow, WM_CLOSE, 0, 0);
}

pass::TWindowPlacement WinMainForm::Placement() const {
  RECT frame;
  GetWindowRect(fWindow, &frame);
  pass::TWindowPlacement where;
  where.Position = {frame.left, frame.top};
  where.Normal = IsIconic(fWindow) == FALSE && IsZoomed(fWindow) == FALSE;
  where.Maximized = IsZoomed(fWindow) != FALSE;
  return where;
}

void WinMainForm::Close() {
  if (!fModel.FormCloseQuery()) return;
  fModel.FormDestroy(Placement());
  DestroyWindow(fWindow);
}

void WinMainForm::Clicked(int id, HWND control) {
  if (control == Control(pass::kCheckBoxName)) {
    fModel.SetCheckBoxChecked(SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
    return;
  }
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    // A button that the user cannot see or press does nothing, whoever sends its click.
    if (ButtonId(layout.Button) == id && fModel.Usable(layout.Button)) {
      fModel.BitBtnClick(layout.Button);
    }
  }
}

LRESULT WinMainForm::Notify(LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->hwndFrom == fTooltip && header->code == TTN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    // The tooltip copies the text at once.
    info->lpszText = fFailDetail.data();
  }
  return 0;
}

void WinMainForm::DrawButton(const DRAWITEMSTRUCT& item) {
  pass::TButton which = pass::TButton::Cancel;
  for (const pass::TButtonSpec& layout : pass::Buttons()) {
    if (Button(layout.Button) == item.hwndItem) which = layout.Button;
  }
  const pass::TButtonSpec& layout = pass::ButtonSpec(which);
  const pass::TButtonState& state = fModel.Button(which);
  const bool pushed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
  const int line = Scaled(1);
  if (state.Default && !disabled) {
    // The default button has a dark frame of its own around the usual one.
    for (int i = 0; i < line; ++i) {
      FrameRect(dc, &rect, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&rect, -1, -1);
    }
  }
  DrawFrameControl(dc, &rect, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));

  const std::wstring caption = Wide(state.Caption);
  const UINT prefix = (item.itemState & ODS_NOACCEL) != 0 ? DT_HIDEPREFIX : 0;
  HGDIOBJ oldFont = SelectObject(dc, fFont);
  RECT measured{0, 0, 0, 0};
  DrawTextW(dc, caption.c_str(), -1, &measured, DT_CALCRECT | DT_SINGLELINE | prefix);
  const int textWidth = measured.right - measured.left;
  const int textHeight = measured.bottom - measured.top;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int shift = pushed ? line : 0;
  const int glyphSize = Scaled(pass::kGlyphSize);
  const int gap = Scaled(kGlyphGap);
  const int left = rect.left + (width - glyphSize - gap - textWidth) / 2 + shift;
  const int glyphLeft = layout.GlyphRight ? left + textWidth + gap : left;
  const int textLeft = layout.GlyphRight ? left : left + glyphSize + gap;
  const int glyphTop = rect.top + (height - glyphSize) / 2 + shift;
  const int textTop = rect.top + (height - textHeight) / 2 + shift;

  HBITMAP glyph =
      disabled ? fDisabledGlyphs[static_cast<size_t>(which)] : fGlyphs[static_cast<size_t>(which)];
  if (glyph != nullptr) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, glyph);
    BitBlt(dc, glyphLeft, glyphTop, glyphSize, glyphSize, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  SetBkMode(dc, TRANSPARENT);
  RECT text{textLeft, textTop, textLeft + textWidth, textTop + textHeight};
  if (disabled) {
    // Engraved, as the system draws a disabled caption.
    RECT light = text;
    OffsetRect(&light, line, line);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, caption.c_str(), -1, &light, DT_SINGLELINE | prefix);
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  } else {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  }
  DrawTextW(dc, caption.c_str(), -1, &text, DT_SINGLELINE | prefix);
  SelectObject(dc, oldFont);
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    InflateRect(&rect, -Scaled(3), -Scaled(3));
    DrawFocusRect(dc, &rect);
  }
}

LRESULT CALLBACK WinMainForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<WinMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT WinMainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
        Clicked(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
      }
      return 0;
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NOTIFY:
      return Notify(lParam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const auto found = fInks.find(reinterpret_cast<HWND>(lParam));
      if (found == fInks.end()) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, found->second.text);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(found->second.brush);
    }
    case DM_GETDEFID: {
      // The button that Enter presses when no button has the focus.
      const auto target = fModel.KeyTarget(pass::TKey::kEnter, std::nullopt);
      return target ? MAKELRESULT(ButtonId(*target), DC_HASDEFID) : 0;
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another density, or the user changed its scale.
      ApplyDpi(HIWORD(wParam));
      SizeWindow(reinterpret_cast<const RECT*>(lParam));
      RedrawWindow(fWindow, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
      return 0;
    case kWmSynchronize:
      if (platform::SyncDispatcher* dispatcher = platform::CurrentSyncDispatcher()) {
        if (dispatcher->IsUiThread()) dispatcher->ProcessPending();
      }
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back when the window is active again.
      if (LOWORD(wParam) == WA_INACTIVE) {
        fLastFocus = GetFocus();
      } else if (fLastFocus != nullptr && IsWindow(fLastFocus) && IsWindowVisible(fLastFocus)) {
        SetFocus(fLastFocus);
        return 0;
      }
      break;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_QUERYENDSESSION:
      // Logging off or shutting down in the middle of a station's write is refused as closing
      // the window is.
      return fModel.FormCloseQuery() ? TRUE : FALSE;
    case WM_ENDSESSION:
      // The session ends without closing the window: the usage count and the place are kept.
      if (wParam != FALSE) fModel.FormDestroy(Placement());
      return 0;
    case WM_DESTROY:
      fModel.SetView(nullptr);
      if (fQuitWhenGone) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(fWindow, message, wParam, lParam);
}

}  // namespace tvx::app::win
