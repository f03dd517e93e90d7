#include "pass/WizardModel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "container/FormData.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Resources.h"
#include "platform/SystemError.h"
#include "usb/HidUsb.h"

namespace tvx::pass {

namespace {

// A stored value that should hold a decimal integer, blanks around it allowed; defaultValue
// when it is missing or does not.
int IntValue(const std::optional<std::string>& text, int defaultValue) {
  if (!text) return defaultValue;
  std::string_view digits(*text);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
    digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
    digits.remove_suffix(1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return defaultValue;
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return defaultValue;
    value = value * 10 + (c - '0');
    if (value > int64_t{INT_MAX} + 1) return defaultValue;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return defaultValue;
  return static_cast<int>(value);
}

// A stored window size: beyond this it is not one a window had, and would only push the
// centring arithmetic past the range of int.
constexpr int kLargestSize = 32767;

int SizeValue(const std::optional<std::string>& text, int defaultValue) {
  const int size = IntValue(text, 0);
  return size > 0 && size <= kLargestSize ? size : defaultValue;
}

// The start of a window of the given extent kept within the area; a window larger than the
// area keeps its start at the area's start, where its title bar can be reached.
int Within(int start, int extent, int areaStart, int areaExtent) {
  const int64_t last = int64_t{areaStart} + areaExtent - extent;
  return static_cast<int>(std::max<int64_t>(areaStart, std::min<int64_t>(start, last)));
}

}  // namespace

TWizardModel::TWizardModel(PassStarter passStarter, TFormStore& store)
    : fPassStarter(std::move(passStarter)),
      fStore(store),
      fSearchUSB(std::make_unique<usb::THidUsb>(nullptr)),
      fFW_Travonix(nullptr),
      fUpdateInfo(ControlSpec("LabelUpdateInfo")->Text),
      fFailText(ControlSpec("LabelFail")->Text),
      fCheckBoxCaption(ControlSpec(kCheckBoxName)->Text) {
  for (const TButtonSpec& layout : Buttons()) {
    State(layout.Button) = {layout.Caption, layout.Visible, true, layout.Default};
  }

  fSearchUSB->SetName("SearchUSB");
  fSearchUSB->SetVendorID(device::kVendorId);
  fSearchUSB->SetProductID(device::kProductId);
  fSearchUSB->SetSyncDataReceived(false);
  fSearchUSB->SetDropReceivedPackages(false);

  fFW_Travonix.SetName("FW_Travonix");
  const auto stored = platform::FindResource("MAINFORM");
  const std::string_view text(reinterpret_cast<const char*>(stored.data()), stored.size());
  std::string error;
  if (!container::ReadStringContainer(text, fFW_Travonix, error)) {
    throw std::runtime_error("MAINFORM: " + error);
  }
}

TWizardModel::~TWizardModel() = default;

std::optional<TPoint> TWizardModel::FormCreate(int frameWidth, int frameHeight, const TRect& screen,
                                               const TRect& desktop) {
  fCaption = std::string(kTitle) + " V" + device::VersionText(firmware::CarriedFirmwareVersion());
  fCheckBoxCaption = kCheckBoxCaption;
  if (fView != nullptr) fView->TextChanged(TText::kCheckBox);

  // The border is not sizeable: the stored size only centres the window, and a stored
  // maximized state does not apply.
  std::optional<TPoint> place;
  if (fStore.Open()) {
    const int height = SizeValue(fStore.Read("Height"), frameHeight);
    const int width = SizeValue(fStore.Read("Width"), frameWidth);
    const int top = IntValue(fStore.Read("Top"), screen.Top + (screen.Height - height) / 2);
    const int left = IntValue(fStore.Read("Left"), screen.Left + (screen.Width - width) / 2);
    fStore.Close();
    // A place stored on a monitor that is gone since would open the window out of reach.
    place = TPoint{Within(left, frameWidth, desktop.Left, desktop.Width),
                   Within(top, frameHeight, desktop.Top, desktop.Height)};
  }
  ShowPage(TPage::Introduction);
  FocusButton(TButton::Next);
  return place;
}

void TWizardModel::FormDestroy(const TWindowPlacement& placement) {
  if (fPlacementSaved) return;
  fPlacementSaved = true;
  if (!fStore.Open()) return;
  // Another copy of the program may have counted since this one started.
  fStore.Exclusive([this] {
    const int64_t usage = IntValue(fStore.Read("Usage"), 0);
    fStore.Write("Usage", std::to_string(usage + 1));
  });
  if (placement.Normal) {
    fStore.Write("Left", std::to_string(placement.Position.X));
    fStore.Write("Top", std::to_string(placement.Position.Y));
  }
  fStore.Write("Maximized", placement.Maximized ? "1" : "0");
  fStore.Close();
}

bool TWizardModel::FormCloseQuery() {
  if (fPage != TPage::Update) return true;
  if (fView == nullptr || fRefusing) return false;
  // The message box runs the events, the pass's too: the pass may end while it stands.
  struct Standing {
    bool& flag;
    explicit Standing(bool& standing) : flag(standing) { flag = true; }
    ~Standing() { flag = false; }
  } standing(fRefusing);
  fView->ShowInformation(kCloseRefused);
  return false;
}

void TWizardModel::BitBtnClick(TButton button) {
  switch (button) {
    case TButton::Next:
      if (fPage == TPage::Introduction) {
        ShowPage(TPage::Connection);
        FocusButton(TButton::Next);
        State(TButton::Next).Caption = kNextCaption;
        ButtonChanged(TButton::Next);
      } else if (fPage == TPage::Connection) {
        ShowPage(TPage::Update);
        SetButtonEnabled(TButton::Cancel, false);
        SetButtonEnabled(TButton::Next, false);
        StartPass();
      }
      break;
    case TButton::ReStart:
      ShowPage(TPage::Connection);
      SetButtonVisible(TButton::ReStart, false);
      SetButtonDefault(TButton::ReStart, false);
      SetButtonVisible(TButton::Close, false);
      SetButtonDefault(TButton::Close, false);
      // Whatever the last pass left disabled, the connection page starts the next one.
      SetButtonEnabled(TButton::Cancel, true);
      SetButtonVisible(TButton::Cancel, true);
      SetButtonEnabled(TButton::Next, true);
      SetButtonDefault(TButton::Next, true);
      SetButtonVisible(TButton::Next, true);
      FocusButton(TButton::Next);
      break;
    case TButton::Cancel:
    case TButton::Close:
      if (fView != nullptr) fView->CloseWindow();
      break;
  }
}

std::optional<TButton> TWizardModel::KeyTarget(TKey key, std::optional<TButton> focused) const {
  if (key == TKey::kEscape) {
    for (const TButton button : {TButton::Cancel, TButton::Close}) {
      if (Usable(button)) return button;
    }
    return std::nullopt;
  }
  // A focused button takes Enter itself; otherwise the default button does.
  if (focused && Usable(*focused)) return focused;
  for (const TButton button : {TButton::Cancel, TButton::Close, TButton::Next, TButton::ReStart}) {
    if (Button(button).Default && Usable(button)) return button;
  }
  return std::nullopt;
}

void TWizardModel::StartPass() {
  // The pass reads the choice from its own thread; the check box is out of reach meanwhile.
  fUpdateSameVersion.store(fChecked);
  try {
    if (fPassStarter) fPassStarter(*this);
  } catch (...) {
    // Without a pass nothing would leave the update page, and it cannot be closed. The
    // system's own words are English: the page shows them in German.
    const std::string text = platform::ExceptionText(std::current_exception());
    ShowPassFailed(*this, text, text);
  }
}

const TButtonState& TWizardModel::Button(TButton button) const {
  return fButtons[static_cast<size_t>(button)];
}

TButtonState& TWizardModel::State(TButton button) {
  return fButtons[static_cast<size_t>(button)];
}

bool TWizardModel::Usable(TButton button) const {
  return Button(button).Visible && Button(button).Enabled;
}

const std::string& TWizardModel::Text(TText text) const {
  switch (text) {
    case TText::kUpdateInfo:
      return fUpdateInfo;
    case TText::kFail:
      return fFailText;
    case TText::kCheckBox:
      break;
  }
  return fCheckBoxCaption;
}

uint32_t TWizardModel::GetFirmwareVersion(const std::string& ProductID) const {
  if (ProductID == "Travonix" || ProductID == "Travonix-BootLoader") {
    return fFW_Travonix.SoftwareVersion();
  }
  return 0;
}

void TWizardModel::SetUpdateInfo(const std::string& text) {
  fUpdateInfo = text;
  if (fView == nullptr) return;
  fView->TextChanged(TText::kUpdateInfo);
  fView->Announce(TAnnouncement::kStatus);
}

void TWizardModel::SetProgressVisible(bool visible) {
  fProgress.Visible = visible;
  if (fView != nullptr) fView->ProgressChanged();
}

void TWizardModel::SetProgressRange(int min, int max) {
  fProgress.Min = min;
  fProgress.Max = max;
  if (fView != nullptr) fView->ProgressChanged();
}

void TWizardModel::SetProgressPosition(int position) {
  fProgress.Position = position;
  if (fView != nullptr) fView->ProgressChanged();
}

void TWizardModel::SetFailText(const std::string& text, const std::string& detail) {
  fFailText = text;
  fFailDetail = detail;
  if (fView != nullptr) fView->TextChanged(TText::kFail);
}

void TWizardModel::ShowPage(TPage page) {
  fPage = page;
  if (fView == nullptr) return;
  // The pass is over: the refusal to close during it is no longer true.
  if (fRefusing && page != TPage::Update) fView->CloseInformation();
  fView->PageChanged();
}

void TWizardModel::SetButtonEnabled(TButton button, bool enabled) {
  State(button).Enabled = enabled;
  ButtonChanged(button);
}

void TWizardModel::SetButtonVisible(TButton button, bool visible) {
  State(button).Visible = visible;
  ButtonChanged(button);
}

void TWizardModel::SetButtonDefault(TButton button, bool isDefault) {
  State(button).Default = isDefault;
  ButtonChanged(button);
}

void TWizardModel::FocusButton(TButton button) {
  fFocused = button;
  if (fView == nullptr) return;
  fView->FocusButton(button);
  // The pass's end focuses the result page's button last, once the page's texts are set.
  if (fPage == TPage::Success || fPage == TPage::Fail) fView->Announce(TAnnouncement::kResult);
}

void TWizardModel::Repaint() {
  if (fView != nullptr) fView->Repaint();
}

void TWizardModel::ButtonChanged(TButton button) {
  if (fView != nullptr) fView->ButtonChanged(button);
}

}  // namespace tvx::pass
