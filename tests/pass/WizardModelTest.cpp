#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "SimStations.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "pass/WizardModel.h"
#include "platform/Synchronize.h"
#include "platform/SystemError.h"
#include "platform/Tick.h"

namespace tvx::pass {
namespace {

// The form's key as a map; a copy that cannot open it when told.
class MemoryStore final : public TFormStore {
 public:
  bool Open() override { return opens; }
  std::optional<std::string> Read(const std::string& name) override {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Write(const std::string& name, const std::string& value) override { values[name] = value; }
  void Exclusive(const std::function<void()>& count) override {
    if (beforeCount) beforeCount(*this);
    ++counted;
    count();
  }

  std::map<std::string, std::string> values;
  bool opens = true;
  int counted = 0;
  // What another copy of the program does to the key just before this one counts.
  std::function<void(MemoryStore&)> beforeCount;
};

// A front end without a window: it keeps what has the focus, and closes as a window does,
// asking the model first.
class RecordingView final : public TWizardView {
 public:
  explicit RecordingView(TWizardModel& model) : fModel(model) { fModel.SetView(this); }
  ~RecordingView() override { fModel.SetView(nullptr); }

  void PageChanged() override {
    ++pageChanges;
    said.push_back(std::string("page ") + fModel.HeaderCaption());
  }
  void ButtonChanged(TButton) override {}
  void FocusButton(TButton button) override { focused = button; }
  void TextChanged(TText text) override {
    if (text == TText::kFail) said.push_back("fail text " + fModel.Text(text));
  }
  void ProgressChanged() override {}
  void Repaint() override {}
  // A message box runs the events while it stands: whatever happens then, happens here.
  void ShowInformation(const std::string& text) override {
    messages.push_back(text);
    said.push_back("message shown");
    if (whileShown) whileShown();
  }
  void CloseInformation() override { said.push_back("message taken down"); }
  void Announce(TAnnouncement what) override {
    said.push_back(what == TAnnouncement::kStatus ? "status " + fModel.Text(TText::kUpdateInfo)
                                                  : "result");
  }
  void CloseWindow() override {
    if (!fModel.FormCloseQuery()) return;
    fModel.FormDestroy(placement);
    closed = true;
  }

  std::optional<TButton> focused;
  std::vector<std::string> messages;
  std::function<void()> whileShown;
  std::vector<std::string> said;  // what a user or a screen reader was told, in order
  TWindowPlacement placement;
  int pageChanges = 0;
  bool closed = false;

 private:
  TWizardModel& fModel;
};

const TRect kScreen{0, 0, 800, 800};
const TPoint kCentre{(800 - 392) / 2, (800 - 268) / 2};

class WizardModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { firmware::RegisterCarriedResources(); }

  TWizardModel& NewModel(TWizardModel::PassStarter starter = {}) {
    if (!starter) {
      starter = [this](TWizardModel& started) {
        ++passes;
        sameVersionAtStart.push_back(started.UpdateSameVersion());
      };
    }
    view.reset();
    model = std::make_unique<TWizardModel>(std::move(starter), store);
    view = std::make_unique<RecordingView>(*model);
    place = model->FormCreate(392, 268, kScreen, desktop);
    return *model;
  }

  MemoryStore store;
  TRect desktop = kScreen;
  std::unique_ptr<TWizardModel> model;
  std::unique_ptr<RecordingView> view;
  std::optional<TPoint> place;
  int passes = 0;
  std::vector<bool> sameVersionAtStart;
};

// The four buttons as the user sees them: hidden, on (enabled) or off, * for the default one.
std::string ButtonRow(const TWizardModel& model) {
  std::string row;
  for (const TButtonSpec& layout : Buttons()) {
    const TButtonState& button = model.Button(layout.Button);
    if (!row.empty()) row += ' ';
    row += std::string(layout.Name + 6) + '=';
    if (!button.Visible) {
      row += "hidden";
      continue;
    }
    row += button.Enabled ? "on" : "off";
    if (button.Default) row += '*';
  }
  return row;
}

const char* const kIntroductionRow = "Cancel=on ReStart=hidden Next=on* Close=hidden";
const char* const kUpdateRow = "Cancel=off ReStart=hidden Next=off* Close=hidden";
const char* const kSuccessRow = "Cancel=hidden ReStart=on Next=hidden Close=on*";
const char* const kFailRow = "Cancel=on ReStart=on* Next=hidden Close=hidden";

TEST_F(WizardModelTest, StartsOnTheIntroductionWithItsStartTexts) {
  const TWizardModel& wizard = NewModel();
  EXPECT_EQ(wizard.Caption(), "Travonix Aktualisierungsprogramm V" +
                                  device::VersionText(firmware::CarriedFirmwareVersion()));
  EXPECT_EQ(wizard.ActivePage(), TPage::Introduction);
  EXPECT_STREQ(wizard.HeaderCaption(), "Einleitung");
  EXPECT_EQ(ButtonRow(wizard), kIntroductionRow);
  EXPECT_EQ(wizard.Button(TButton::Next).Caption, "&Starten");
  EXPECT_EQ(view->focused, TButton::Next);
  EXPECT_EQ(wizard.Text(TText::kCheckBox), "Bestehende Version überschreiben");
  EXPECT_FALSE(wizard.CheckBoxChecked());
  EXPECT_EQ(wizard.Text(TText::kUpdateInfo), "LabelUpdateInfo");
  EXPECT_EQ(wizard.Text(TText::kFail), "LabelFail");
  EXPECT_FALSE(wizard.Progress().Visible);
}

// What the user does, one step at a time.
enum class Step {
  kNext,
  kReStart,
  kEnter,
  kEscape,
  kEnterOnCancel,  // Enter while the cancel button has the focus
  kCloseBox,       // the title bar's close button, Alt+F4
  kSucceed,        // the pass ends on the success page
  kFail,           // the pass ends on the failure page
};

TEST_F(WizardModelTest, ThePageFlow) {
  using enum Step;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    TPage page;
    const char* buttons;
    bool closed;
    int passes;
    int refusals;
  };
  const char* const introduction = kIntroductionRow;
  const std::vector<Row> rows = {
      {"next, next", {kNext, kNext}, TPage::Update, kUpdateRow, false, 1, 0},
      {"Enter on the introduction", {kEnter}, TPage::Connection, introduction, false, 0, 0},
      {"Escape on the introduction", {kEscape}, TPage::Introduction, introduction, true, 0, 0},
      {"Enter on the focused cancel button",
       {kEnterOnCancel},
       TPage::Introduction,
       introduction,
       true,
       0,
       0},
      {"Enter on the connection page", {kNext, kEnter}, TPage::Update, kUpdateRow, false, 1, 0},
      {"Escape during the pass", {kNext, kNext, kEscape}, TPage::Update, kUpdateRow, false, 1, 0},
      {"Enter during the pass", {kNext, kNext, kEnter}, TPage::Update, kUpdateRow, false, 1, 0},
      {"closing during the pass",
       {kNext, kNext, kCloseBox},
       TPage::Update,
       kUpdateRow,
       false,
       1,
       1},
      {"closing after the pass",
       {kNext, kNext, kSucceed, kCloseBox},
       TPage::Success,
       kSuccessRow,
       true,
       1,
       0},
      {"success", {kNext, kNext, kSucceed}, TPage::Success, kSuccessRow, false, 1, 0},
      {"Enter after success",
       {kNext, kNext, kSucceed, kEnter},
       TPage::Success,
       kSuccessRow,
       true,
       1,
       0},
      {"Escape after success",
       {kNext, kNext, kSucceed, kEscape},
       TPage::Success,
       kSuccessRow,
       true,
       1,
       0},
      {"failure", {kNext, kNext, kFail}, TPage::Fail, kFailRow, false, 1, 0},
      {"Enter after failure",
       {kNext, kNext, kFail, kEnter},
       TPage::Connection,
       introduction,
       false,
       1,
       0},
      {"Escape after failure", {kNext, kNext, kFail, kEscape}, TPage::Fail, kFailRow, true, 1, 0},
      {"restart after success",
       {kNext, kNext, kSucceed, kReStart},
       TPage::Connection,
       introduction,
       false,
       1,
       0},
      {"restart after failure, then next",
       {kNext, kNext, kFail, kReStart, kNext},
       TPage::Update,
       kUpdateRow,
       false,
       2,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    passes = 0;
    TWizardModel& wizard = NewModel();
    for (const Step step : row.steps) {
      const auto press = [&](TKey key, std::optional<TButton> focused) {
        if (const auto target = wizard.KeyTarget(key, focused)) wizard.BitBtnClick(*target);
      };
      switch (step) {
        case kNext:
          wizard.BitBtnClick(TButton::Next);
          break;
        case kReStart:
          wizard.BitBtnClick(TButton::ReStart);
          break;
        case kEnter:
          press(TKey::kEnter, view->focused);
          break;
        case kEscape:
          press(TKey::kEscape, view->focused);
          break;
        case kEnterOnCancel:
          press(TKey::kEnter, TButton::Cancel);
          break;
        case kCloseBox:
          view->CloseWindow();
          break;
        case kSucceed:
          ShowPassSucceeded(wizard);
          break;
        case kFail:
          ShowPassFailed(wizard, "Die Travonix antwortet nicht.",
                         "Travonix 0000012A: Die Travonix antwortet nicht.");
          break;
      }
    }
    EXPECT_EQ(wizard.ActivePage(), row.page);
    EXPECT_STREQ(wizard.HeaderCaption(), PageSpec(row.page).Caption);
    EXPECT_EQ(ButtonRow(wizard), row.buttons);
    EXPECT_EQ(view->closed, row.closed);
    EXPECT_EQ(passes, row.passes);
    ASSERT_EQ(view->messages.size(), static_cast<size_t>(row.refusals));
    for (const std::string& message : view->messages)
      EXPECT_EQ(message, kCloseRefused);
    // Past the introduction, the forward button says "Weiter"; the focus is where the user
    // goes on.
    if (row.page != TPage::Introduction) {
      EXPECT_EQ(wizard.Button(TButton::Next).Caption, "Wei&ter");
    }
    const std::map<TPage, TButton> focus = {{TPage::Connection, TButton::Next},
                                            {TPage::Success, TButton::Close},
                                            {TPage::Fail, TButton::ReStart}};
    if (focus.count(row.page) != 0 && !row.closed) {
      EXPECT_EQ(view->focused, focus.at(row.page));
    }
  }
}

TEST_F(WizardModelTest, ThePassSeesTheCheckBoxAsItWasAtItsStart) {
  for (const bool checked : {false, true}) {
    TWizardModel& wizard = NewModel();
    wizard.SetCheckBoxChecked(checked);
    wizard.BitBtnClick(TButton::Next);
    wizard.BitBtnClick(TButton::Next);
    wizard.SetCheckBoxChecked(!checked);
    ASSERT_FALSE(sameVersionAtStart.empty());
    EXPECT_EQ(sameVersionAtStart.back(), checked);
    EXPECT_EQ(wizard.UpdateSameVersion(), checked);
  }
}

TEST_F(WizardModelTest, APassThatCannotStartEndsOnTheFailPage) {
  // The system's refusal of a thread reads in German, as every text of the page does.
  TWizardModel& refused = NewModel([](TWizardModel&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  refused.BitBtnClick(TButton::Next);
  refused.BitBtnClick(TButton::Next);
  EXPECT_EQ(refused.ActivePage(), TPage::Fail);
  EXPECT_EQ(refused.Text(TText::kFail), platform::SystemErrorText(EAGAIN));

  TWizardModel& wizard = NewModel([](TWizardModel&) { throw std::runtime_error("kein Thread"); });
  wizard.BitBtnClick(TButton::Next);
  wizard.BitBtnClick(TButton::Next);
  EXPECT_EQ(wizard.ActivePage(), TPage::Fail);
  EXPECT_EQ(wizard.Text(TText::kFail), "kein Thread");
  EXPECT_EQ(ButtonRow(wizard), kFailRow);
  EXPECT_TRUE(wizard.FormCloseQuery());
  wizard.BitBtnClick(TButton::ReStart);
  EXPECT_EQ(ButtonRow(wizard), kIntroductionRow);
}

// The very pass the front ends start, against simulated stations, served on this thread.
TEST_F(WizardModelTest, ARealPassEndsOnTheSuccessOrTheFailurePage) {
  platform::SetSleepScale(0.01);
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  for (const int stations : {0, 1}) {
    SCOPED_TRACE(stations);
    sim::SimOptions options;
    options.stations = stations;
    sim::SimBus* bus = InstallStations(scoped, options);
    platform::QueueDispatcher dispatcher;
    platform::SetSyncDispatcher(&dispatcher);
    TWizardModel& wizard = NewModel([](TWizardModel& m) { TUpdateThread::Run(m); });
    wizard.BitBtnClick(TButton::Next);
    wizard.BitBtnClick(TButton::Next);
    while (TUpdateThread::AnyRunning() || wizard.ActivePage() == TPage::Update)
      dispatcher.WaitAndProcess(50);
    platform::SetSyncDispatcher(nullptr);
    if (stations == 0) {
      EXPECT_EQ(wizard.ActivePage(), TPage::Fail);
      EXPECT_EQ(wizard.Text(TText::kFail), "Es wurde(n) keine Travonix gefunden!");
      EXPECT_EQ(ButtonRow(wizard), kFailRow);
    } else {
      EXPECT_EQ(wizard.ActivePage(), TPage::Success) << wizard.Text(TText::kFail);
      EXPECT_EQ(ButtonRow(wizard), kSuccessRow);
      EXPECT_EQ(FirmwareOf(bus, 0), firmware::CarriedFirmwareVersion());
      EXPECT_EQ(wizard.Text(TText::kUpdateInfo),
                "Aktualisieren der Travonix (1/1) mit der Seriennummer 298");
    }
    EXPECT_FALSE(wizard.Progress().Visible);
    EXPECT_TRUE(wizard.FormCloseQuery());
  }
  platform::SetSleepScale(1.0);
}

// Asked to close during a pass, the wizard refuses with a message; the pass ends while it stands.
TEST_F(WizardModelTest, TheRefusalToCloseIsTakenDownWhenThePassEnds) {
  const std::vector<std::pair<std::string, std::function<void(TWizardModel&)>>> endings = {
      {"Erfolgreich", [](TWizardModel& m) { ShowPassSucceeded(m); }},
      {"Fehler", [](TWizardModel& m) { ShowPassFailed(m, "Die Travonix antwortet nicht.", ""); }}};
  for (const auto& entry : endings) {
    // clang 14 captures no structured binding.
    const std::function<void(TWizardModel&)>& ending = entry.second;
    SCOPED_TRACE(entry.first);
    TWizardModel& wizard = NewModel();
    wizard.BitBtnClick(TButton::Next);
    wizard.BitBtnClick(TButton::Next);
    view->said.clear();
    view->whileShown = [&] {
      // Asking again while it stands shows no second one.
      EXPECT_FALSE(wizard.FormCloseQuery());
      ending(wizard);
    };
    EXPECT_FALSE(wizard.FormCloseQuery());
    EXPECT_EQ(view->messages, std::vector<std::string>{kCloseRefused});
    ASSERT_GE(view->said.size(), 3u);
    EXPECT_EQ(view->said[0], "message shown");
    EXPECT_EQ(view->said[1], "message taken down");
    EXPECT_EQ(view->said[2], "page " + entry.first);
    // A message that stands no more is not taken down again; closing is allowed now.
    view->whileShown = nullptr;
    view->said.clear();
    wizard.BitBtnClick(TButton::ReStart);
    EXPECT_TRUE(wizard.FormCloseQuery());
    EXPECT_EQ(std::count(view->said.begin(), view->said.end(), "message taken down"), 0);
  }
}

// A screen reader hears of each new status line, and of the result once the page says it whole.
TEST_F(WizardModelTest, TheStatusLineAndTheResultAreAnnounced) {
  TWizardModel& wizard = NewModel();
  wizard.BitBtnClick(TButton::Next);
  wizard.BitBtnClick(TButton::Next);
  view->said.clear();
  wizard.SetUpdateInfo("Suchen der Travonix...");
  ShowPassFailed(wizard, "Die Travonix antwortet nicht.", "Travonix 0000012A: ...");
  EXPECT_EQ(view->said,
            (std::vector<std::string>{"status Suchen der Travonix...", "page Fehler",
                                      "fail text Die Travonix antwortet nicht.", "result"}));
  view->said.clear();
  wizard.BitBtnClick(TButton::ReStart);
  wizard.BitBtnClick(TButton::Next);
  ShowPassSucceeded(wizard);
  EXPECT_EQ(view->said, (std::vector<std::string>{"page Verbinden", "page Aktualisierung",
                                                  "page Erfolgreich", "result"}));
}

TEST_F(WizardModelTest, FirstStartCentredThenAtThePlaceItWasClosedAt) {
  NewModel();
  EXPECT_EQ(place, kCentre);
  view->placement.Position = {31, 45};
  model->BitBtnClick(TButton::Cancel);
  ASSERT_TRUE(view->closed);
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{
                              {"Usage", "1"}, {"Left", "31"}, {"Top", "45"}, {"Maximized", "0"}}));

  NewModel();
  EXPECT_EQ(place, (TPoint{31, 45}));
  model->FormDestroy(view->placement);
  model->FormDestroy(view->placement);  // a window that closes, then is destroyed
  EXPECT_EQ(store.values["Usage"], "2");
  EXPECT_EQ(store.counted, 2);
}

TEST_F(WizardModelTest, AStoredValueThatIsNoNumberCountsAsItsDefault) {
  struct Row {
    std::map<std::string, std::string> stored;
    TPoint pos;
  };
  const std::vector<Row> rows = {
      {{{"Left", "abc"}, {"Top", "40"}}, {kCentre.X, 40}},
      {{{"Left", "12.5"}, {"Top", ""}}, kCentre},
      {{{"Left", "3"}, {"Top", " 7 "}}, {3, 7}},
      {{{"Left", "99999999999"}, {"Top", "+3"}}, {kCentre.X, 3}},
      {{{"Width", "201"}, {"Height", "101"}}, {299, 349}},
      // Sizes no window has: as if none were stored.
      {{{"Width", "-2147483648"}, {"Height", "-2147483648"}}, kCentre},
      {{{"Width", "2147483647"}, {"Height", "0"}}, kCentre},
      {{{"Width", "-201"}, {"Height", "32768"}}, kCentre},
      // Not sizeable: a stored maximized state does not apply.
      {{{"Maximized", "1"}}, kCentre},
  };
  for (const Row& row : rows) {
    store.values = row.stored;
    NewModel();
    EXPECT_EQ(place, row.pos) << row.stored.begin()->first << "=" << row.stored.begin()->second;
  }
}

TEST_F(WizardModelTest, TheWindowOpensInsideTheDesktopWhereverItWasStored) {
  const TRect twoMonitors{-1280, 0, 2080, 1024};
  struct Row {
    std::map<std::string, std::string> stored;
    TRect desktop;
    TPoint pos;
  };
  const std::vector<Row> rows = {
      // A monitor left of this one was removed since.
      {{{"Left", "-900"}, {"Top", "100"}}, kScreen, {0, 100}},
      {{{"Left", "-900"}, {"Top", "100"}}, twoMonitors, {-900, 100}},
      // Right and below: the whole window stays on the desktop.
      {{{"Left", "700"}, {"Top", "790"}}, kScreen, {800 - 392, 800 - 268}},
      {{{"Left", "2147483647"}, {"Top", "-2147483648"}}, kScreen, {800 - 392, 0}},
      // Centred on a screen narrower than the stored size, then kept on it.
      {{{"Width", "1001"}, {"Height", "x"}}, kScreen, {0, kCentre.Y}},
      // A desktop smaller than the window: its title bar stays reachable.
      {{{"Left", "50"}, {"Top", "50"}}, {0, 0, 300, 200}, {0, 0}},
  };
  for (const Row& row : rows) {
    store.values = row.stored;
    desktop = row.desktop;
    NewModel();
    EXPECT_EQ(place, row.pos) << row.stored.begin()->first << "=" << row.stored.begin()->second
                              << " on a desktop " << row.desktop.Width << " wide";
  }
}

TEST_F(WizardModelTest, TheStoreAtClosing) {
  // Maximized, it keeps the last normal place.
  store.values = {{"Left", "20"}, {"Top", "30"}, {"Usage", "41"}};
  NewModel();
  model->FormDestroy({{0, 0}, false, true});
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{
                              {"Left", "20"}, {"Top", "30"}, {"Usage", "42"}, {"Maximized", "1"}}));

  // Another copy counted meanwhile: this one counts on what the store holds now.
  store.values = {{"Usage", "5"}};
  NewModel();
  store.beforeCount = [](MemoryStore& s) { s.values["Usage"] = "17"; };
  model->FormDestroy({});
  EXPECT_EQ(store.values["Usage"], "18");

  // A key that cannot be opened: the window keeps its own place and nothing is written.
  store.values = {{"Left", "20"}};
  store.opens = false;
  NewModel();
  EXPECT_EQ(place, std::nullopt);
  model->FormDestroy({});
  EXPECT_EQ(store.values, (std::map<std::string, std::string>{{"Left", "20"}}));
}

TEST(WizardLayout, EveryControlFitsItsPageAndEveryButtonItsBar) {
  const auto inside = [](const TRect& inner, const TRect& outer) {
    return inner.Left >= 0 && inner.Top >= 0 && inner.Left + inner.Width <= outer.Width &&
           inner.Top + inner.Height <= outer.Height;
  };
  for (const TPageSpec& page : Pages()) {
    EXPECT_EQ(&PageSpec(page.Page), &page);
    for (const TControlSpec& control : page.Controls) {
      EXPECT_TRUE(inside(control.Rect, kPageRect)) << page.Name << " " << control.Text;
    }
  }
  std::vector<int> tabOrder;
  for (const TButtonSpec& button : Buttons()) {
    EXPECT_EQ(&ButtonSpec(button.Button), &button);
    EXPECT_TRUE(inside({button.Left, kButtonTop, kButtonWidth, kButtonHeight}, kButtonBarRect))
        << button.Name;
    tabOrder.push_back(button.TabOrder);
  }
  std::sort(tabOrder.begin(), tabOrder.end());
  EXPECT_EQ(tabOrder, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(kHeaderRect.Height + kPageRect.Height + kButtonBarRect.Height, kClientHeight);
}

// At any density the tables' rectangles keep their edges within half a pixel of dpi / 96 and
// neighbours keep meeting: the header, the pages and the button bar still fill the client area.
TEST(WizardLayout, ScalesEdgesByTheScreensDensity) {
  struct Case {
    TRect rect;
    int dpi;
    TRect scaled;
  };
  const Case cases[] = {
      {{7, 1, 363, 20}, 96, {7, 1, 363, 20}},
      {{7, 1, 363, 20}, 144, {11, 2, 544, 30}},  // 10.5 and 1.5 round up, the right edge 555
      {{7, 1, 363, 20}, 192, {14, 2, 726, 40}},
      {{135, 8, 241, 65}, 120, {169, 10, 301, 81}},
      {{-3, 0, 5, 0}, 144, {-5, 0, 8, 0}},  // half away from zero on both sides of it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaledRect(c.rect, c.dpi), c.scaled) << c.dpi << " " << c.rect.Left;
  }
  for (const int dpi : {96, 120, 144, 168, 192, 240}) {
    SCOPED_TRACE(dpi);
    const TRect header = ScaledRect(kHeaderRect, dpi);
    const TRect pages = ScaledRect(kPageRect, dpi);
    const TRect bar = ScaledRect(kButtonBarRect, dpi);
    EXPECT_EQ(header.Top + header.Height, pages.Top);
    EXPECT_EQ(pages.Top + pages.Height, bar.Top);
    EXPECT_EQ(bar.Top + bar.Height, ScaledLength(kClientHeight, dpi));
    EXPECT_EQ(ScaledFontHeight(kFormFont, dpi), (kFormFont.PixelHeight * dpi + 48) / 96);
  }
}

}  // namespace
}  // namespace tvx::pass
