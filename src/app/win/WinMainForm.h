#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/win/Accessibility.h"
#include "pass/WizardModel.h"

namespace tvx::app::win {

// Child window identifiers: the panels, the pages and their controls by their place in the
// page's table, the buttons by theirs.
inline constexpr int kHeaderPanelId = 1;
inline constexpr int kPageControlId = 2;
inline constexpr int kButtonPanelId = 3;
inline constexpr int kHeaderLabelId = 10;
inline constexpr int kHeaderPictureId = 11;
int SheetId(pass::TPage page);
int ControlId(pass::TPage page, size_t index);
int ButtonId(pass::TButton button);

// The window of a wizard that runs already in this session, or nullptr.
HWND FindWizardWindow();

// The wizard as a Win32 window: plain controls built from the model's tables, owner-drawn
// buttons with their glyphs, the model's changes drawn, the user's clicks and keys handed to
// it. Everything on the thread that created it.
class WinMainForm final : public pass::TWizardView {
 public:
  // Shows an information message and returns once the user has confirmed it.
  using MessageHook = std::function<void(const std::string& text)>;

  // The carried resource MAINFORM must be registered, and the artwork (RegisterArtwork). The
  // window is created hidden; store must outlive the form.
  WinMainForm(pass::TWizardModel::PassStarter passStarter, pass::TFormStore& store);
  ~WinMainForm() override;
  WinMainForm(const WinMainForm&) = delete;
  WinMainForm& operator=(const WinMainForm&) = delete;

  HWND Handle() const { return fWindow; }
  pass::TWizardModel& Model() { return fModel; }
  // The control of that name in the tables ("BitBtnNext", "LabelFail", "LabelPageControl"),
  // or nullptr.
  HWND Control(const char* name) const;
  HWND Sheet(pass::TPage page) const { return fSheets[static_cast<size_t>(page)]; }
  HWND Button(pass::TButton button) const { return fButtons[static_cast<size_t>(button)]; }
  // Replaces the message box that refuses closing during an update.
  void SetMessageHook(MessageHook hook) { fMessageHook = std::move(hook); }

  // For the message loop: Enter and Escape go to the button the model names; true when msg
  // was such a key and is done with.
  bool TranslateKey(const MSG& msg);
  // Runs the message loop until the window is gone; returns the exit code it ended with.
  int Run();
  // Handles the messages that wait now, as the loop does.
  void ProcessMessages();
  // Handles the next message that waits, if there is one.
  bool ProcessMessage();
  // The client area as it is drawn now: 32-bit pixels, rows from the top.
  bool CaptureClient(std::vector<uint32_t>& pixels, int& width, int& height) const;
  // The screen density the window is drawn for, in dots per inch: the tables' places, fonts
  // and pictures are scaled by Dpi() / 96.
  int Dpi() const { return fDpi; }

  // TWizardView.
  void PageChanged() override;
  void ButtonChanged(pass::TButton button) override;
  void FocusButton(pass::TButton button) override;
  void TextChanged(pass::TText text) override;
  void ProgressChanged() override;
  void Repaint() override;
  void ShowInformation(const std::string& text) override;
  void CloseInformation() override;
  void Announce(pass::TAnnouncement what) override;
  void CloseWindow() override;

 private:
  struct Ink {
    COLORREF text;
    HBRUSH brush;
  };
  // A child window and its rectangle in the tables, at 96 dots per inch.
  struct Placed {
    HWND window;
    pass::TRect rect;
    bool sizedToText;  // a label as wide and high as its text on one line
    bool wraps;        // a label whose text wraps at its width
  };
  // A picture control and the artwork it shows.
  struct Picture {
    HWND window;
    const char* art;
    COLORREF background;
    HBITMAP bitmap;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateComponents();
  HWND NewChild(const wchar_t* windowClass, const std::wstring& text, DWORD style,
                const pass::TRect& rect, HWND parent, int id, bool sizedToText = false,
                bool wraps = false);
  HWND NewPanel(const pass::TRect& rect, HWND parent, int id, HBRUSH brush);
  HWND NewPicture(const pass::TRect& rect, HWND parent, int id, DWORD style, const char* art,
                  COLORREF background, const char* description);
  // Fonts, pictures, glyphs, icons and places for dpi.
  void ApplyDpi(int dpi);
  // The window sized for the client area at the current density; at suggested's place when
  // given (the system's rectangle for a new density), else where it is.
  void SizeWindow(const RECT* suggested);
  int Scaled(int length) const;
  // The form's font at that pixel height (no larger than the density's own).
  HFONT FormFont(int height);
  // A label whose text wraps gets the form's font at the density, or where its text does not
  // fit its rectangle with that, the largest smaller one with which it does.
  void FitText(HWND label);
  void DrawButton(const DRAWITEMSTRUCT& item);
  void FormCreate();
  pass::TWindowPlacement Placement() const;
  void Close();
  void Clicked(int id, HWND control);
  LRESULT Notify(LPARAM lParam);

  WinAccessibility fAccessibility;  // before the window: its annotations go after it
  HWND fWindow = nullptr;
  pass::TWizardModel fModel;
  MessageHook fMessageHook;
  bool fMessageShown = false;  // the form's own message box stands
  HFONT fFont = nullptr;
  HFONT fHeaderFont = nullptr;
  std::map<int, HFONT> fSmallerFonts;  // by pixel height
  HBRUSH fHeaderBrush = nullptr;
  HWND fHeaderLabel = nullptr;
  HWND fTooltip = nullptr;
  HWND fLastFocus = nullptr;
  std::array<HWND, 5> fSheets{};
  std::array<HWND, 4> fButtons{};
  std::array<HBITMAP, 4> fGlyphs{};
  std::array<HBITMAP, 4> fDisabledGlyphs{};
  std::vector<Picture> fPictures;
  std::vector<Placed> fPlaced;
  std::array<HICON, 2> fIcons{};
  int fDpi = pass::kDesignDpi;
  std::map<std::string, HWND> fNamed;
  std::map<HWND, Ink> fInks;
  std::wstring fFailDetail;    // what LabelFail's tooltip shows
  bool fQuitWhenGone = false;  // Run's loop ends with the window
};

}  // namespace tvx::app::win
