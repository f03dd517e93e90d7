#include <gtest/gtest.h>
#include <oleacc.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/BackendChoice.h"
#include "app/WizardStart.h"
#include "app/win/Accessibility.h"
#include "app/win/Artwork.h"
#include "app/win/RegistryFormStore.h"
#include "app/win/SingleInstance.h"
#include "app/win/WinDispatcher.h"
#include "app/win/WinDpi.h"
#include "app/win/WinMainForm.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "platform/HidBackend.h"
#include "platform/Tick.h"
#include "platform/win/WinText.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace tvx::app::win {

using namespace tvx::pass;
namespace {

constexpr wchar_t kTestKey[] = L"Software\\kromt\\TVX_BootLoader-Tests\\Forms\\MainForm";
constexpr char kIntroductionRow[] = "Cancel=on ReStart=hidden Next=on* Close=hidden";
constexpr char kUpdateRow[] = "Cancel=off ReStart=hidden Next=off Close=hidden";
constexpr char kSuccessRow[] = "Cancel=hidden ReStart=on Next=hidden Close=on*";
constexpr char kFailRow[] = "Cancel=on ReStart=on* Next=hidden Close=hidden";

std::string Text(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return platform::win::ToUtf8(text);
}

// Where a control stands in its parent.
TRect RectIn(HWND control) {
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// The density the stage set for this run's wine prefix (cmake/wine-start.sh), or 0.
int PrefixDpi() {
  const char* dpi = std::getenv("TVX_WINE_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 0;
}

// Each edge read back is the table's scaled by dpi / 96, to half a pixel.
void ExpectScaled(const TRect& read, const TRect& model, int dpi, const std::string& what) {
  const auto withinHalf = [&](int got, int length) {
    return std::abs(got * 96.0 - length * static_cast<double>(dpi)) <= 48.0;
  };
  EXPECT_EQ(read, ScaledRect(model, dpi)) << what;
  EXPECT_TRUE(withinHalf(read.Left, model.Left) && withinHalf(read.Top, model.Top) &&
              withinHalf(read.Left + read.Width, model.Left + model.Width) &&
              withinHalf(read.Top + read.Height, model.Top + model.Height))
      << what;
}

// The control's font as the control has it.
LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

// How much room text takes with the control's own font: wrapped at width as a label wraps,
// or on one line (width 0).
SIZE MeasureWith(HWND control, HFONT font, const std::string& text, int width,
                 UINT format = DT_NOPREFIX) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, font);
  const std::wstring wide = platform::win::ToWide(text);
  RECT room{0, 0, width, 0};
  DrawTextW(dc, wide.c_str(), -1, &room,
            DT_CALCRECT | format | (width > 0 ? DT_WORDBREAK | DT_EXPANDTABS : DT_SINGLELINE));
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {room.right - room.left, room.bottom - room.top};
}

SIZE Measure(HWND control, const std::string& text, int width, UINT format = DT_NOPREFIX) {
  return MeasureWith(control, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)),
                     text, width, format);
}

// The whole window as the tables give it at dpi: every rectangle, font and picture, and every
// text inside its control, measured with the font that control has.
void ExpectDrawnAt(WinMainForm& wizard, int dpi) {
  SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
  EXPECT_EQ(wizard.Dpi(), dpi);
  RECT client;
  GetClientRect(wizard.Handle(), &client);
  EXPECT_EQ(client.right, ScaledLength(kClientWidth, dpi));
  EXPECT_EQ(client.bottom, ScaledLength(kClientHeight, dpi));
  ExpectScaled(RectIn(wizard.Control("PanelPageControl")), kHeaderRect, dpi, "header");
  ExpectScaled(RectIn(wizard.Control("LabelPageControl")), kHeaderLabelRect, dpi, "caption");
  ExpectScaled(RectIn(wizard.Control("ImagePageControl")), kHeaderPictureRect, dpi, "picture");
  ExpectScaled(RectIn(wizard.Control("PageControl")), kPageRect, dpi, "pages");
  ExpectScaled(RectIn(wizard.Control("PanelButtons")), kButtonBarRect, dpi, "button bar");

  const auto expectFont = [&](HWND control, const TFontSpec& spec) {
    const LOGFONTW font = FontOf(control);
    EXPECT_EQ(font.lfHeight, -ScaledFontHeight(spec, dpi)) << Text(control);
    EXPECT_EQ(platform::win::ToUtf8(font.lfFaceName), spec.Family);
  };
  const auto expectPicture = [&](HWND control) {
    BITMAP bitmap{};
    GetObjectW(reinterpret_cast<HBITMAP>(SendMessageW(control, STM_GETIMAGE, IMAGE_BITMAP, 0)),
               sizeof bitmap, &bitmap);
    const TRect place = RectIn(control);
    EXPECT_EQ(bitmap.bmWidth, place.Width);
    EXPECT_EQ(bitmap.bmHeight, place.Height);
  };
  HWND caption = wizard.Control("LabelPageControl");
  expectFont(caption, kHeaderFont);
  const SIZE captionSize = Measure(caption, Text(caption), 0);
  EXPECT_LE(captionSize.cx, RectIn(caption).Width);
  EXPECT_LE(captionSize.cy, RectIn(caption).Height);
  expectPicture(wizard.Control("ImagePageControl"));

  for (const TPageSpec& sheet : Pages()) {
    for (size_t i = 0; i < sheet.Controls.size(); ++i) {
      const TControlSpec& layout = sheet.Controls[i];
      HWND control = GetDlgItem(wizard.Sheet(sheet.Page), ControlId(sheet.Page, i));
      const TRect rect = RectIn(control);
      const std::string text = Text(control);
      SCOPED_TRACE(std::string(sheet.Name) + ": " + layout.Text);
      if (layout.Rect.Width == 0) {
        // Sized to its text.
        ExpectScaled({rect.Left, rect.Top, 0, 0}, {layout.Rect.Left, layout.Rect.Top, 0, 0}, dpi,
                     text);
        EXPECT_EQ(rect.Width, Measure(control, text, 0).cx);
      } else {
        ExpectScaled(rect, layout.Rect, dpi, text);
      }
      switch (layout.Kind) {
        case TControlKind::kPicture:
          expectPicture(control);
          break;
        case TControlKind::kLabel: {
          const int width = layout.Rect.Width == 0 ? 0 : rect.Width;
          const SIZE needed = Measure(control, text, width);
          EXPECT_LE(needed.cx, rect.Width) << text;
          EXPECT_LE(needed.cy, rect.Height) << text;
          // The density's font, or where the text does not fit with that, the largest that fits.
          LOGFONTW font = FontOf(control);
          EXPECT_EQ(platform::win::ToUtf8(font.lfFaceName), kFormFont.Family);
          EXPECT_LE(-font.lfHeight, ScaledFontHeight(kFormFont, dpi)) << text;
          if (-font.lfHeight < ScaledFontHeight(kFormFont, dpi)) {
            font.lfHeight -= 1;
            HFONT larger = CreateFontIndirectW(&font);
            const SIZE tooLarge = MeasureWith(control, larger, text, width);
            DeleteObject(larger);
            EXPECT_TRUE(tooLarge.cx > rect.Width || tooLarge.cy > rect.Height) << text;
          }
          break;
        }
        case TControlKind::kCheckBox: {
          expectFont(control, kFormFont);
          EXPECT_LE(Measure(control, text, 0).cy, rect.Height) << text;
          // The box and its caption side by side, as the control itself reckons them (its box
          // is drawn at the density the system gives the window).
          if (dpi == WindowDpi(control)) {
            SIZE ideal{};
            ASSERT_TRUE(
                SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
            EXPECT_GT(ideal.cx, Measure(control, text, 0).cx);
            EXPECT_LE(ideal.cx, rect.Width) << text;
          }
          break;
        }
        case TControlKind::kProgressBar:
          break;
      }
    }
  }

  // A button's glyph and caption stay inside its focus rectangle.
  for (const TButtonSpec& layout : Buttons()) {
    HWND button = wizard.Button(layout.Button);
    const TRect rect = RectIn(button);
    ExpectScaled(rect, {layout.Left, kButtonTop, kButtonWidth, kButtonHeight}, dpi, layout.Name);
    expectFont(button, kFormFont);
    const SIZE label = Measure(button, wizard.Model().Button(layout.Button).Caption, 0, 0);
    const int inset = 2 * ScaledLength(4, dpi);
    EXPECT_LE(ScaledLength(kGlyphSize + 4, dpi) + label.cx, rect.Width - inset) << layout.Name;
    EXPECT_LE(std::max<int>(ScaledLength(kGlyphSize, dpi), label.cy), rect.Height - inset)
        << layout.Name;
  }
}

class WinMainFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    RegisterArtwork();
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }

  WinMainFormTest() { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
  ~WinMainFormTest() override {
    form.reset();
    platform::SetSyncDispatcher(nullptr);
    dispatcher.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }

  WinMainForm& NewForm(TWizardModel::PassStarter starter) {
    form = std::make_unique<WinMainForm>(std::move(starter), store);
    form->SetMessageHook([this](const std::string& text) { messages.push_back(text); });
    dispatcher = std::make_unique<WinDispatcher>(form->Handle());
    platform::SetSyncDispatcher(dispatcher.get());
    ShowWindow(form->Handle(), SW_SHOWNORMAL);
    form->ProcessMessages();
    return *form;
  }

  sim::SimBus& Stations(const std::vector<sim::Fault>& faults = {}) {
    sim::SimOptions options;
    options.stations = 1;
    options.faults = faults;
    std::string error;
    auto created = sim::SimBus::Create(options, error);
    EXPECT_TRUE(created) << error;
    sim::SimBus& bus = *created;
    backend = std::make_unique<testing::ScopedHidBackend>(std::move(created));
    return bus;
  }

  // The window's own messages, as its loop handles them, until done() or a minute passed.
  bool Pump(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      form->ProcessMessages();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }

  void Click(TButton button) {
    SendMessageW(form->Button(button), BM_CLICK, 0, 0);
    form->ProcessMessages();
  }

  // A key as the keyboard sends it, to the control with the focus.
  void Press(WPARAM key) {
    PostMessageW(GetFocus() != nullptr ? GetFocus() : form->Handle(), WM_KEYDOWN, key, 0);
    form->ProcessMessages();
  }

  void Mnemonic(wchar_t letter) {
    PostMessageW(GetFocus() != nullptr ? GetFocus() : form->Handle(), WM_SYSCHAR, letter,
                 static_cast<LPARAM>(1) << 29);
    form->ProcessMessages();
  }

  // The four buttons as the window shows them: hidden, on (enabled) or off, * for the one
  // that Enter presses.
  std::string ButtonRow() const {
    const LRESULT defaultId = SendMessageW(form->Handle(), DM_GETDEFID, 0, 0);
    std::string row;
    for (const TButtonSpec& layout : Buttons()) {
      HWND button = form->Button(layout.Button);
      if (!row.empty()) row += ' ';
      row += std::string(layout.Name + 6) + '=';
      if (IsWindowVisible(button) == FALSE) {
        row += "hidden";
        continue;
      }
      row += IsWindowEnabled(button) != FALSE ? "on" : "off";
      if (HIWORD(defaultId) == DC_HASDEFID && LOWORD(defaultId) == ButtonId(layout.Button)) {
        row += '*';
      }
    }
    return row;
  }

  // The page on show, read from the window: only its sheet is visible, and the header names it.
  void ExpectPage(TPage page) const {
    for (const TPageSpec& layout : Pages()) {
      EXPECT_EQ(IsWindowVisible(form->Sheet(layout.Page)) != FALSE, layout.Page == page)
          << layout.Name;
    }
    EXPECT_EQ(Text(form->Control("LabelPageControl")), PageSpec(page).Caption);
  }

  RegistryFormStore store{kTestKey};
  std::unique_ptr<testing::ScopedHidBackend> backend;
  std::unique_ptr<WinMainForm> form;
  std::unique_ptr<WinDispatcher> dispatcher;
  std::vector<std::string> messages;
};

TEST_F(WinMainFormTest, EveryPageShowsWhatTheTablesHold) {
  int passes = 0;
  WinMainForm& wizard = NewForm([&](TWizardModel&) { ++passes; });
  // The window is drawn at the screen's density: at 96 exactly as the tables say.
  const int dpi = wizard.Dpi();
  if (PrefixDpi() != 0) {
    EXPECT_EQ(dpi, PrefixDpi());
  }
  EXPECT_EQ(dpi, WindowDpi(wizard.Handle()));
  EXPECT_EQ(Text(wizard.Handle()), "Travonix Aktualisierungsprogramm V" +
                                       device::VersionText(firmware::CarriedFirmwareVersion()));
  // A dialog's border: neither sizeable nor maximizable.
  const LONG_PTR style = GetWindowLongPtrW(wizard.Handle(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);

  // Each page, reached as the user reaches it, with the buttons the user sees there.
  const std::vector<std::pair<TPage, const char*>> pages = {{TPage::Introduction, kIntroductionRow},
                                                            {TPage::Connection, kIntroductionRow},
                                                            {TPage::Update, kUpdateRow},
                                                            {TPage::Success, kSuccessRow},
                                                            {TPage::Fail, kFailRow}};
  for (const auto& [page, row] : pages) {
    SCOPED_TRACE(PageSpec(page).Name);
    if (page == TPage::Connection || page == TPage::Update) Click(TButton::Next);
    if (page == TPage::Success) ShowPassSucceeded(wizard.Model());
    if (page == TPage::Fail) ShowPassFailed(wizard.Model(), "Die Travonix antwortet nicht.", "");
    form->ProcessMessages();
    ExpectPage(page);
    EXPECT_EQ(ButtonRow(), row);
    ExpectDrawnAt(wizard, dpi);
    for (const TButtonSpec& layout : Buttons()) {
      EXPECT_EQ(Text(wizard.Button(layout.Button)), wizard.Model().Button(layout.Button).Caption);
    }
    const TPageSpec& sheet = PageSpec(page);
    for (size_t i = 0; i < sheet.Controls.size(); ++i) {
      const TControlSpec& layout = sheet.Controls[i];
      HWND control = GetDlgItem(wizard.Sheet(page), ControlId(page, i));
      ASSERT_NE(control, nullptr) << layout.Text;
      if (*layout.Name != '\0') {
        EXPECT_EQ(control, wizard.Control(layout.Name));
      }
      EXPECT_EQ(IsWindowVisible(control) != FALSE, layout.Visible) << layout.Text;
      if (layout.Kind == TControlKind::kPicture || layout.Kind == TControlKind::kProgressBar)
        continue;
      std::string expected = layout.Text;
      if (control == wizard.Control(kCheckBoxName)) expected = kCheckBoxCaption;
      if (control == wizard.Control("LabelFail")) expected = "Die Travonix antwortet nicht.";
      EXPECT_EQ(Text(control), expected);
    }
  }
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(GetFocus(), wizard.Button(TButton::ReStart));
}

// Moved to a monitor of another density, the window redraws itself at that one, in the place
// the system suggests; at a scale the build rendered no pictures for, they are resampled; back
// at the first density it looks exactly as it did.
TEST_F(WinMainFormTest, FollowsTheWindowToAMonitorOfAnotherDensity) {
  WinMainForm& wizard = NewForm([](TWizardModel&) {});
  const int first = wizard.Dpi();
  std::vector<uint32_t> before;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(wizard.CaptureClient(before, width, height));
  const LONG style = static_cast<LONG>(GetWindowLongPtrW(wizard.Handle(), GWL_STYLE));
  const LONG exStyle = static_cast<LONG>(GetWindowLongPtrW(wizard.Handle(), GWL_EXSTYLE));
  int left = 40;
  for (const int dpi : {144, 120, 192, 96, first}) {
    const SIZE frame =
        FrameForClient(ScaledLength(kClientWidth, dpi), ScaledLength(kClientHeight, dpi),
                       static_cast<DWORD>(style), static_cast<DWORD>(exStyle), dpi);
    RECT suggested{left, 30, left + frame.cx, 30 + frame.cy};
    SendMessageW(wizard.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    form->ProcessMessages();
    ExpectDrawnAt(wizard, dpi);
    RECT placed;
    GetWindowRect(wizard.Handle(), &placed);
    EXPECT_EQ(placed.left, left);
    EXPECT_EQ(placed.top, 30);
    left += 10;
  }
  std::vector<uint32_t> after;
  ASSERT_TRUE(wizard.CaptureClient(after, width, height));
  EXPECT_TRUE(after == before);
}

TEST_F(WinMainFormTest, APassToTheSuccessPageAndOneWithAFaultToTheFailurePage) {
  sim::SimBus& bus = Stations();
  WinMainForm& wizard = NewForm(UpdatePassStarter());
  // The check box brings a station at the carried version up as well.
  SendMessageW(wizard.Control(kCheckBoxName), BM_CLICK, 0, 0);
  // Alt and the letter after "&": "&Starten", then "Wei&ter".
  Mnemonic('S');
  ExpectPage(TPage::Connection);
  Mnemonic('T');
  ExpectPage(TPage::Update);
  bool barSeen = false;
  ASSERT_TRUE(Pump([&] {
    barSeen = barSeen || IsWindowVisible(wizard.Control("ProgressBarUpdate")) != FALSE;
    return wizard.Model().ActivePage() != TPage::Update;
  }));
  ExpectPage(TPage::Success);
  EXPECT_EQ(ButtonRow(), kSuccessRow);
  EXPECT_TRUE(barSeen);
  EXPECT_FALSE(IsWindowVisible(wizard.Control("ProgressBarUpdate")));
  EXPECT_EQ(Text(wizard.Control("LabelUpdateInfo")), wizard.Model().Text(TText::kUpdateInfo));
  bus.WithState(0, [](sim::StationState& s) {
    EXPECT_TRUE(s.firmwareValid);
    EXPECT_EQ(s.firmwareVersion, firmware::CarriedFirmwareVersion());
    EXPECT_FALSE(s.inBootloader);
  });

  // The station drops off the bus in the middle of the next pass.
  sim::Fault vanish;
  vanish.kind = sim::FaultKind::kVanish;
  vanish.exchange = bus.Exchanges(0) + 100;
  bus.Faults(0).Add(vanish);
  Click(TButton::ReStart);
  EXPECT_EQ(ButtonRow(), kIntroductionRow);
  Press(VK_RETURN);
  ASSERT_TRUE(Pump([&] { return wizard.Model().ActivePage() != TPage::Update; }));
  ExpectPage(TPage::Fail);
  EXPECT_EQ(ButtonRow(), kFailRow);
  const std::string failure = Text(wizard.Control("LabelFail"));
  EXPECT_EQ(failure, wizard.Model().Text(TText::kFail));
  EXPECT_NE(failure, "LabelFail");
  EXPECT_FALSE(bus.Present(0));

  // Escape leaves the failure page as the cancel button does: the window closes.
  Press(VK_ESCAPE);
  EXPECT_FALSE(IsWindow(wizard.Handle()));
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.Read("Usage"), "1");
}

// A pass that fails leaves a report that the failure's tooltip names, and played back through
// the wizard it ends on the same failure.
TEST_F(WinMainFormTest, AFailedPassLeavesAReportThatTheTooltipNamesAndThatReplays) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path state =
      std::filesystem::path(temp) / ("tvx-reports-" + std::to_string(GetCurrentProcessId()));
  _wputenv_s(L"LOCALAPPDATA", state.c_str());
  const auto runPass = [&](const BackendCommandLine& line, std::string& failText,
                           std::string& detail) {
    std::string error;
    BackendChoice::Problem problem;
    auto chosen = BackendChoice::Install(line, error, problem);
    ASSERT_NE(chosen, nullptr) << error;
    WinMainForm& wizard = NewForm(UpdatePassStarter(chosen->Report()));
    Mnemonic('S');
    Mnemonic('T');
    ASSERT_TRUE(Pump([&] { return wizard.Model().ActivePage() != TPage::Update; }));
    ExpectPage(TPage::Fail);
    failText = Text(wizard.Control("LabelFail"));
    detail = wizard.Model().FailDetail();
    form.reset();
    EXPECT_EQ(chosen->FinishReplay(), "");
    chosen.reset();
    platform::InstallHidBackend(nullptr);
  };

  BackendCommandLine simulated =
      ParseBackendCommandLine({"--sim", "--sim-timing", "instant", "--sim-fault", "drop@0xFB"},
                              nullptr, sim::TimingProfile::Instant());
  ASSERT_EQ(simulated.error, "");
  simulated.program = "TVX_BootLoader";
  simulated.commandLine = "TVX_BootLoader --sim --sim-fault drop@0xFB";
  simulated.report = true;
  std::string failText;
  std::string detail;
  runPass(simulated, failText, detail);
  const size_t at = detail.find("Bericht: ");
  ASSERT_NE(at, std::string::npos) << detail;
  const std::string report = detail.substr(at + 9);
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(report))) << report;
  EXPECT_EQ(std::filesystem::u8path(report).parent_path(), state / "TVX_BootLoader" / "Berichte");

  BackendCommandLine replayed;
  replayed.recording.replay = report;
  std::string replayedText;
  std::string replayedDetail;
  runPass(replayed, replayedText, replayedDetail);
  EXPECT_EQ(replayedText, failText);
  EXPECT_EQ(replayedDetail.find("Bericht: "), std::string::npos);
  platform::SetSleepScale(0.01);
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
}

TEST_F(WinMainFormTest, RefusesToCloseWhileAPassRunsAndKeepsItsPlaceInTheRegistry) {
  WinMainForm& wizard = NewForm([](TWizardModel&) {});
  // Logging off is allowed away from the update page; asking does not close the window.
  EXPECT_EQ(SendMessageW(wizard.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(IsWindow(wizard.Handle()));
  Click(TButton::Next);
  Click(TButton::Next);
  SendMessageW(wizard.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(wizard.Handle()));
  EXPECT_EQ(SendMessageW(wizard.Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
  EXPECT_EQ(messages, (std::vector<std::string>{kCloseRefused, kCloseRefused}));
  // The buttons of the update page are off: a click sent to them does nothing.
  Click(TButton::Cancel);
  EXPECT_TRUE(IsWindow(wizard.Handle()));

  ShowPassSucceeded(wizard.Model());
  SetWindowPos(wizard.Handle(), nullptr, 31, 45, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SendMessageW(wizard.Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(wizard.Handle()));
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.Read("Usage"), "1");
  EXPECT_EQ(store.Read("Left"), "31");
  EXPECT_EQ(store.Read("Top"), "45");
  EXPECT_EQ(store.Read("Maximized"), "0");
  EXPECT_EQ(store.Read("Width"), std::nullopt);
  store.Close();

  WinMainForm& again = NewForm([](TWizardModel&) {});
  RECT frame;
  GetWindowRect(again.Handle(), &frame);
  EXPECT_EQ(frame.left, 31);
  EXPECT_EQ(frame.top, 45);
  again.Model().BitBtnClick(TButton::Cancel);
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.Read("Usage"), "2");
  store.Close();

  // The session ends with the window open: it counts and keeps its place all the same.
  WinMainForm& ending = NewForm([](TWizardModel&) {});
  SetWindowPos(ending.Handle(), nullptr, 52, 64, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(SendMessageW(ending.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(ending.Handle(), WM_ENDSESSION, TRUE, 0);
  ASSERT_TRUE(store.Open());
  EXPECT_EQ(store.Read("Usage"), "3");
  EXPECT_EQ(store.Read("Left"), "52");
  store.Close();
}

// A second start finds the first wizard's window, brings it back from the taskbar and ends;
// without a window it opens none of its own either.
TEST_F(WinMainFormTest, ASecondWizardBringsTheFirstWindowToTheFront) {
  constexpr wchar_t kName[] = L"Local\\TVX_BootLoader-Wizard-Test";
  SingleInstance first(kName);
  ASSERT_EQ(first.Take(0), SingleInstance::Claim::kFirst);
  WinMainForm& wizard = NewForm([](TWizardModel&) {});
  ShowWindow(wizard.Handle(), SW_MINIMIZE);
  wizard.ProcessMessages();
  ASSERT_TRUE(IsIconic(wizard.Handle()));

  SingleInstance second(kName);
  EXPECT_EQ(second.Take(2000), SingleInstance::Claim::kHandedOver);
  wizard.ProcessMessages();
  EXPECT_FALSE(IsIconic(wizard.Handle()));
  EXPECT_TRUE(IsWindowVisible(wizard.Handle()));

  wizard.Model().BitBtnClick(TButton::Cancel);
  ASSERT_FALSE(IsWindow(wizard.Handle()));
  SingleInstance third(kName);
  EXPECT_EQ(third.Take(300), SingleInstance::Claim::kUnreachable);
}

// ---- What a screen reader finds ----------------------------------------------------------------

// A window as Active Accessibility gives it to a screen reader: its name and role.
struct Accessible {
  std::string name;
  long role = 0;
};

Accessible AccessibleOf(HWND window) {
  Accessible found;
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                        reinterpret_cast<void**>(&object))) ||
      object == nullptr) {
    return found;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  if (SUCCEEDED(object->get_accName(self, &name)) && name != nullptr) {
    found.name = platform::win::ToUtf8(name);
    SysFreeString(name);
  }
  VARIANT role;
  VariantInit(&role);
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) found.role = role.lVal;
  object->Release();
  return found;
}

// The live regions that told a screen reader of a change, as the system delivers the events.
std::vector<HWND> gLiveChanges;
void CALLBACK LiveChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD, DWORD) {
  if (object == OBJID_CLIENT) gLiveChanges.push_back(window);
}

TEST(WithoutAccelerator, TheMarkerGoesAndADoubledOneIsTheCaptionsOwn) {
  EXPECT_EQ(WithoutAccelerator(L"&Starten"), L"Starten");
  EXPECT_EQ(WithoutAccelerator(L"Erneu&t starten"), L"Erneut starten");
  EXPECT_EQ(WithoutAccelerator(L"A && B"), L"A & B");
  EXPECT_EQ(WithoutAccelerator(L"Ende&"), L"Ende");
}

// Every control by the name a screen reader announces, on every page, and the status line and
// the result told as they come. Wine's Active Accessibility gives each window its text as its
// name and no role of its kind, and has no annotation: the roles (the dialog, the graphics,
// the owner-drawn push buttons, the progress bar with its value) are checked only where the
// system's own proxies answer.
TEST_F(WinMainFormTest, AScreenReaderFindsEveryControlByNameAndHearsOfTheStatusAndTheResult) {
  WinMainForm& wizard = NewForm([](TWizardModel&) {});
  const Accessible window = AccessibleOf(wizard.Handle());
  EXPECT_EQ(window.name, Text(wizard.Handle()));
  const bool proxies = AccessibleOf(wizard.Control(kCheckBoxName)).role == ROLE_SYSTEM_CHECKBUTTON;
  if (proxies) {
    EXPECT_EQ(window.role, ROLE_SYSTEM_DIALOG);
  }
  EXPECT_EQ(AccessibleOf(wizard.Control("ImagePageControl")).name, kHeaderPictureDescription);

  const HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_LIVEREGIONCHANGED, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr,
                      &LiveChanged, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  gLiveChanges.clear();
  for (const TPageSpec& page : Pages()) {
    SCOPED_TRACE(page.Name);
    if (page.Page == TPage::Connection || page.Page == TPage::Update) Click(TButton::Next);
    if (page.Page == TPage::Update) {
      wizard.Model().SetProgressVisible(true);
      wizard.Model().SetProgressPosition(42);
      wizard.Model().SetUpdateInfo("Suchen der Travonix...");
    }
    if (page.Page == TPage::Success) ShowPassSucceeded(wizard.Model());
    if (page.Page == TPage::Fail)
      ShowPassFailed(wizard.Model(), "Die Travonix antwortet nicht.", "");
    form->ProcessMessages();
    for (size_t i = 0; i < page.Controls.size(); ++i) {
      const TControlSpec& layout = page.Controls[i];
      HWND control = GetDlgItem(wizard.Sheet(page.Page), ControlId(page.Page, i));
      if (IsWindowVisible(control) == FALSE) continue;
      const Accessible read = AccessibleOf(control);
      std::string name = layout.Text;
      if (layout.Kind == TControlKind::kPicture || layout.Kind == TControlKind::kProgressBar)
        name = layout.Description;
      if (control == wizard.Control(kCheckBoxName)) name = kCheckBoxCaption;
      if (control == wizard.Control("LabelUpdateInfo")) name = "Suchen der Travonix...";
      if (control == wizard.Control("LabelFail")) name = "Die Travonix antwortet nicht.";
      EXPECT_EQ(read.name, name) << layout.Text;
      if (!proxies) continue;
      const long role = layout.Kind == TControlKind::kPicture       ? ROLE_SYSTEM_GRAPHIC
                        : layout.Kind == TControlKind::kProgressBar ? ROLE_SYSTEM_PROGRESSBAR
                        : layout.Kind == TControlKind::kCheckBox    ? ROLE_SYSTEM_CHECKBUTTON
                                                                    : ROLE_SYSTEM_STATICTEXT;
      EXPECT_EQ(read.role, role) << layout.Text;
    }
    for (const TButtonSpec& layout : Buttons()) {
      HWND button = wizard.Button(layout.Button);
      if (IsWindowVisible(button) == FALSE) continue;
      const Accessible read = AccessibleOf(button);
      EXPECT_EQ(
          platform::win::ToWide(read.name),
          WithoutAccelerator(platform::win::ToWide(wizard.Model().Button(layout.Button).Caption)));
      if (proxies) {
        EXPECT_EQ(read.role, ROLE_SYSTEM_PUSHBUTTON);
      }
    }
  }
  form->ProcessMessages();
  UnhookWinEvent(hook);
  // The status line told of its change, each result page of its result.
  const std::vector<HWND> told = {wizard.Control("LabelUpdateInfo"), wizard.Control("LabelSuccess"),
                                  wizard.Control("LabelFail")};
  EXPECT_EQ(gLiveChanges, told);
}

// Asked to close during a pass, the wizard says why not in its message box; the pass goes on
// behind it and ends, and the box goes with the pass: it does not stand over the result page.
WinMainForm* gRefusing = nullptr;
std::string gRefusal;
bool gOutlived = false;

HWND MessageBoxOf(HWND owner) {
  struct Search {
    HWND owner;
    HWND found;
  } search{owner, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM at) {
        auto* wanted = reinterpret_cast<Search*>(at);
        wchar_t name[16];
        if (GetWindow(window, GW_OWNER) == wanted->owner && IsWindowVisible(window) != FALSE &&
            GetClassNameW(window, name, 16) > 0 && wcscmp(name, L"#32770") == 0) {
          wanted->found = window;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs in the message box's own loop.
void CALLBACK WatchTheBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = MessageBoxOf(gRefusing->Handle());
  if (box == nullptr) return;
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  gRefusal = platform::win::ToUtf8(text);
  // Past the update page the box has no reason to stand; one that does is the fault.
  if (gRefusing->Model().ActivePage() != TPage::Update) {
    gOutlived = true;
    SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
}

TEST_F(WinMainFormTest, TheRefusalToCloseDuringAPassIsTakenDownWhenThePassEnds) {
  Stations();
  // Its own message box, not the recording one.
  form = std::make_unique<WinMainForm>(UpdatePassStarter(), store);
  dispatcher = std::make_unique<WinDispatcher>(form->Handle());
  platform::SetSyncDispatcher(dispatcher.get());
  ShowWindow(form->Handle(), SW_SHOWNORMAL);
  form->ProcessMessages();
  gRefusing = form.get();
  gRefusal.clear();
  gOutlived = false;
  Mnemonic('S');
  Mnemonic('T');
  ASSERT_EQ(form->Model().ActivePage(), TPage::Update);
  const UINT_PTR timer = SetTimer(nullptr, 0, 1, &WatchTheBox);
  // Returns once the box is gone.
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  KillTimer(nullptr, timer);
  EXPECT_NE(gRefusal.find("Im Moment läuft die Aktualisierung!"), std::string::npos) << gRefusal;
  EXPECT_FALSE(gOutlived);
  EXPECT_EQ(MessageBoxOf(form->Handle()), nullptr);
  ASSERT_TRUE(IsWindow(form->Handle()));
  ExpectPage(TPage::Success);
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(form->Handle()));
  gRefusing = nullptr;
}

}  // namespace
}  // namespace tvx::app::win
