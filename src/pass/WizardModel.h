#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "container/Container.h"
#include "pass/FormStore.h"
#include "pass/UpdateForm.h"
#include "pass/WizardLayout.h"

namespace tvx::usb {
class THidUsb;
}

namespace tvx::pass {

// The texts of the form that change while it runs.
enum class TText { kUpdateInfo, kFail, kCheckBox };
enum class TKey { kEnter, kEscape };
// What a screen reader is told of while the focus is elsewhere: a new text of the status line,
// the result page once its texts are complete.
enum class TAnnouncement { kStatus, kResult };

struct TButtonState {
  std::string Caption;
  bool Visible = true;
  bool Enabled = true;
  bool Default = false;
};

struct TProgressState {
  bool Visible = false;
  int Min = 0;
  int Max = kProgressMax;
  int Position = 0;
};

struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};

// Where the window stands when it closes.
struct TWindowPlacement {
  TPoint Position;
  bool Normal = true;  // neither minimized nor maximized
  bool Maximized = false;
};

// What a front end does for the model: it draws what changed, on the user-interface thread.
class TWizardView {
 public:
  virtual ~TWizardView() = default;
  // The active page and the header's caption, shown in one step.
  virtual void PageChanged() = 0;
  virtual void ButtonChanged(TButton button) = 0;
  virtual void FocusButton(TButton button) = 0;
  virtual void TextChanged(TText text) = 0;
  virtual void ProgressChanged() = 0;
  virtual void Repaint() = 0;
  // A message box of the information kind with one OK button; returns once it is confirmed,
  // or taken down by CloseInformation.
  virtual void ShowInformation(const std::string& text) = 0;
  // Takes down the message box that ShowInformation still shows: what it said no longer holds.
  virtual void CloseInformation() = 0;
  // Tells a screen reader of what changed where the focus is not.
  virtual void Announce(TAnnouncement what) = 0;
  // The window is asked to close, as by its close button: the front end asks FormCloseQuery.
  virtual void CloseWindow() = 0;
};

// The wizard without a toolkit: its state, its page flow (clicks, Enter, Escape, the close
// refusal, the pass's end), its placement and usage count. The update pass reaches it through
// TUpdateForm; a front end draws it and feeds it the user's events.
class TWizardModel final : public TUpdateForm {
 public:
  // Starts an update pass for the model; main passes one that runs TUpdateThread.
  using PassStarter = std::function<void(TWizardModel&)>;

  // The carried resource MAINFORM must be registered (firmware::RegisterCarriedResources) and
  // the HID back-end installed. store must outlive the model.
  TWizardModel(PassStarter passStarter, TFormStore& store);
  ~TWizardModel() override;
  TWizardModel(const TWizardModel&) = delete;
  TWizardModel& operator=(const TWizardModel&) = delete;

  void SetView(TWizardView* view) { fView = view; }

  // The form's start: its caption and check box, the first page; returns where the window
  // goes, or none when the store cannot be opened. frame: the window's size; screen: the
  // rectangle it is centred on; desktop: the rectangle that holds every monitor, which the
  // window is kept inside.
  std::optional<TPoint> FormCreate(int frameWidth, int frameHeight, const TRect& screen,
                                   const TRect& desktop);
  // The form's end, once: the usage count and the placement into the store.
  void FormDestroy(const TWindowPlacement& placement);
  // False while the update page is shown, after the message that says why; that message is
  // taken down when the pass leaves the page, and stands once however often closing is asked.
  bool FormCloseQuery();
  void BitBtnClick(TButton button);
  // The button that the key presses when focused has the focus: Escape the usable cancel
  // button, Enter the focused button or else the default one; none when the key does nothing.
  std::optional<TButton> KeyTarget(TKey key, std::optional<TButton> focused) const;
  void SetCheckBoxChecked(bool checked) { fChecked = checked; }

  const std::string& Caption() const { return fCaption; }
  TPage ActivePage() const { return fPage; }
  const char* HeaderCaption() const { return PageSpec(fPage).Caption; }
  const TButtonState& Button(TButton button) const;
  // Whether the user can press it: visible and enabled.
  bool Usable(TButton button) const;
  std::optional<TButton> Focused() const { return fFocused; }
  bool CheckBoxChecked() const { return fChecked; }
  const std::string& Text(TText text) const;
  // LabelFail's text with the station's name and where it stands.
  const std::string& FailDetail() const { return fFailDetail; }
  const TProgressState& Progress() const { return fProgress; }
  // The version FW_Travonix carries for a station whose product string is ProductID; 0 when
  // the form holds no firmware for that product.
  uint32_t GetFirmwareVersion(const std::string& ProductID) const;

  // TUpdateForm.
  usb::THidUsb& SearchUSB() override { return *fSearchUSB; }
  container::TStringContainer& FW_Travonix() override { return fFW_Travonix; }
  bool UpdateSameVersion() const override { return fUpdateSameVersion.load(); }
  void SetUpdateInfo(const std::string& text) override;
  void SetProgressVisible(bool visible) override;
  void SetProgressRange(int min, int max) override;
  void SetProgressPosition(int position) override;
  void SetFailText(const std::string& text, const std::string& detail) override;
  void ShowPage(TPage page) override;
  void SetButtonEnabled(TButton button, bool enabled) override;
  void SetButtonVisible(TButton button, bool visible) override;
  void SetButtonDefault(TButton button, bool isDefault) override;
  void FocusButton(TButton button) override;
  void Repaint() override;

 private:
  TButtonState& State(TButton button);
  void StartPass();
  void ButtonChanged(TButton button);

  PassStarter fPassStarter;
  TFormStore& fStore;
  TWizardView* fView = nullptr;
  bool fPlacementSaved = false;
  bool fRefusing = false;  // the close refusal's message stands
  bool fChecked = false;
  std::atomic<bool> fUpdateSameVersion{false};

  // Held apart so that the window system's headers and the transport's can meet.
  std::unique_ptr<usb::THidUsb> fSearchUSB;
  container::TStringContainer fFW_Travonix;

  std::string fCaption = kTitle;
  TPage fPage = TPage::Introduction;
  std::array<TButtonState, 4> fButtons;
  std::optional<TButton> fFocused;
  std::string fUpdateInfo;
  std::string fFailText;
  std::string fFailDetail;
  std::string fCheckBoxCaption;
  TProgressState fProgress;
};

}  // namespace tvx::pass
