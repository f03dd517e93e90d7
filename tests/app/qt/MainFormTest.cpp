/*
 * Runs the wizard's main form without a display and checks its pages, buttons, stored placement,
 * colours and accessible names, and how it works with a pass on another thread. A single
 * QApplication, made by a global test environment, serves the whole run, while each test of the
 * form gets a fresh fixture with its own settings file. Many tests give the form a starter that
 * merely counts, then play the pass's part themselves by calling the model. The tests with a real
 * update thread install a back-end and a sync dispatcher before they build the form, and take both
 * down once the form is gone. The last tests use the dispatcher with a plain worker thread and no
 * form.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/BackendChoice.h"
#include "app/WizardStart.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "pass/StationUpdate.h"
#include "pass/UpdateThread.h"
#include "platform/HidBackend.h"
#include "platform/Synchronize.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"
#include "platform/Tick.h"

namespace tvx::app {

using namespace tvx::pass;
namespace {

// Holds the QApplication that the tests share, since Qt allows one at a time in a process.
// GoogleTest calls SetUp before the first test and TearDown after the last, so no test may create
// or destroy an application itself.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before the QApplication is constructed: its constructor picks the platform plugin,
    // and a later change of the variable would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    NameApplication();  // as main does
    firmware::RegisterCarriedResources();
  }
  // Destroys the application while the test program is still running normally, not during the
  // destruction of static objects at exit.
  void TearDown() override { app_.reset(); }

 private:
  // QApplication takes argc by reference and keeps using argc and argv, so both are members. They
  // stand before app_, and members are destroyed in reverse order, so they outlive it.
  int argc_ = 1;
  // Sixteen characters and the terminating zero make 17. It is a writable array because argv is an
  // array of char*, not of const char*.
  char name_[17] = "tvx_wizard_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it; the pointer is here just to have
// something to initialize.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The line break is a carriage return. The message hook receives the text exactly like this, while
// the message box shows it with a newline, so the test that reads the box converts it before
// comparing.
const char* const kCloseRefused =
    "Im Moment läuft die Aktualisierung!\rDas Abbrechen ist daher derzeit nicht möglich!";

// The offscreen platform's only screen; the placement rows below are worked out for it.
const QRect kScreen(0, 0, 800, 800);
// The form is fixed at 392 x 268, so on the 800 x 800 screen its centred top left corner is (204,
// 266).
const QPoint kCentre((800 - 392) / 2, (800 - 268) / 2);

// GoogleTest builds a new fixture for each test, so counters, messages and the settings file start
// empty. Within one test they persist, which is why tests that loop over rows reset what they
// count.
class MainFormTest : public ::testing::Test {
 protected:
  // SettingsPath is called while the members are still being initialized. That works because it
  // uses dir_ alone, which is declared before settings_ and therefore already exists.
  MainFormTest() : settings_(SettingsPath(), QSettings::IniFormat) {}

  QString SettingsPath() const { return dir_.filePath(QStringLiteral("TVX_BootLoader.ini")); }

  // Without a starter of its own a test gets one that starts no thread: it counts the pass, notes
  // the check box and returns. The form then stays on the update page until the test ends the pass
  // with PassSucceeds or PassFails. The starter and the hook capture this, and the form is handed
  // a pointer to settings_, so a form must not outlive the fixture.
  std::unique_ptr<TMainForm> MakeForm(TWizardModel::PassStarter starter = {}) {
    if (!starter) {
      starter = [this](TWizardModel& model) {
        ++passes_;
        sameVersionAtStart_.push_back(model.UpdateSameVersion());
      };
    }
    auto form = std::make_unique<TMainForm>(std::move(starter), &settings_);
    // With the hook set, a message ends up in messages_ and the call returns. A modal box would
    // hold up close() until someone answered it; the tests about that box therefore build the form
    // without MakeForm.
    form->SetMessageHook([this](const QString& text) { messages_.push_back(text); });
    return form;
  }

  // What the settings file holds, read afresh: the form must have written it through.
  QVariant Stored(const char* key) const {
    // A key that was not written gives an invalid QVariant, not an empty string. Tests rely on
    // this to tell "not stored" from "stored as empty", for instance for Width after closing.
    return QSettings(SettingsPath(), QSettings::IniFormat)
        .value(QStringLiteral("Forms/MainForm/") + QString::fromLatin1(key));
  }
  // Values go in as text, so a row can hold something that is no number, such as "abc" or "12.5",
  // just as a hand-edited file might.
  void Store(const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
      settings_.setValue(QString::fromStdString("Forms/MainForm/" + key),
                         QString::fromStdString(value));
    }
    // Puts the values into the file at once, so that what the form finds does not depend on when
    // QSettings would write by itself.
    settings_.sync();
  }

  // Declared before settings_, so the directory exists when the settings are opened and is removed
  // after they have been closed.
  QTemporaryDir dir_;
  QSettings settings_;
  int passes_ = 0;
  std::vector<bool> sameVersionAtStart_;
  std::vector<QString> messages_;
};

// Searches the whole object tree below the form by objectName and type. A name that is missing, or
// that belongs to another type, records a failure with the name in it and yields null. The default
// type QWidget is enough for questions such as isHidden or toolTip.
template <typename T = QWidget>
T* Child(const TMainForm& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) ADD_FAILURE() << "no " << name;
  return child;
}

QString Text(const TMainForm& form, const char* label) {
  return Child<QLabel>(form, label)->text();
}

QPushButton* Btn(const TMainForm& form, const char* name) {
  return Child<QPushButton>(form, name);
}

// QAbstractButton::click runs the connected slots before it returns, so the page has already
// changed on the next line. A disabled button ignores the call.
void Click(const TMainForm& form, const char* button) {
  Btn(form, button)->click();
}

QString PageName(const TMainForm& form) {
  return Child<QStackedWidget>(form, "PageControl")->currentWidget()->objectName();
}

// The four buttons as the user sees them: hidden, on (enabled) or off, * for the default one.
std::string ButtonRow(const TMainForm& form) {
  std::string row;
  for (const char* name : {"Cancel", "ReStart", "Next", "Close"}) {
    const QPushButton* button = Btn(form, (std::string("BitBtn") + name).c_str());
    if (!row.empty()) row += ' ';
    row += std::string(name) + '=';
    // isVisibleTo asks whether the button would be seen if the form were shown, so the row is
    // right for forms that a test never shows. For a hidden button the enabled and default states
    // are left out of the text.
    if (!button->isVisibleTo(&form)) {
      row += "hidden";
      continue;
    }
    row += button->isEnabled() ? "on" : "off";
    if (button->isDefault()) row += '*';
  }
  return row;
}

// The star is on Next, so Enter leads on from here. In kFailRow it sits on ReStart and in
// kSuccessRow on Close, which is what the Enter rows of the keyboard test depend on.
const char* const kIntroductionRow = "Cancel=on ReStart=hidden Next=on* Close=hidden";
const char* const kConnectionRow = kIntroductionRow;
const char* const kUpdateRow = "Cancel=off ReStart=hidden Next=off* Close=hidden";
const char* const kSuccessRow = "Cancel=hidden ReStart=on Next=hidden Close=on*";
const char* const kFailRow = "Cancel=on ReStart=on* Next=hidden Close=hidden";

// The endings of an update pass, through the form's interface as the pass calls it.
void PassSucceeds(TMainForm& form) {
  ShowPassSucceeded(form.Model());
}

// The first text is what LabelFail shows, the second is the longer one for its tooltip, with the
// station in it.
void PassFails(TMainForm& form) {
  ShowPassFailed(form.Model(), "Die Travonix antwortet nicht.",
                 "Travonix 0000012A: Die Travonix antwortet nicht.");
}

// Expects the form on the introduction. The first click leads to the connection page and the
// second starts the pass, so on return the starter has already been called.
void ToUpdatePage(TMainForm& form) {
  Click(form, "BitBtnNext");
  Click(form, "BitBtnNext");
}

// An ASSERT in a helper leaves just the helper, not the calling test. The failure is still
// recorded, but the test goes on with its next line.
void ShowAndWait(TMainForm& form) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
}

TEST_F(MainFormTest, StartsOnTheIntroductionWithTheStoredComponents) {
  const auto form = MakeForm();
  const QString version =
      QString::fromStdString(device::VersionText(firmware::CarriedFirmwareVersion()));
  EXPECT_EQ(form->windowTitle(), "Travonix Aktualisierungsprogramm V" + version);
  // The check above takes its expected text from the same conversion as the form might, so for
  // version 0x010A the title is also compared with a literal. With other firmware this second
  // check is skipped.
  if (firmware::CarriedFirmwareVersion() == 0x010A) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Travonix Aktualisierungsprogramm V1.0A"));
  }
  EXPECT_EQ(form->Model().ActivePage(), TPage::Introduction);
  EXPECT_EQ(PageName(*form), "TabSheetIntroduction");
  EXPECT_EQ(Text(*form, "LabelPageControl"), "Einleitung");
  EXPECT_EQ(ButtonRow(*form), kIntroductionRow);
  EXPECT_EQ(Btn(*form, "BitBtnNext")->text(), "&Starten");
  EXPECT_EQ(form->focusWidget(), Btn(*form, "BitBtnNext"));
  const auto* same = Child<QCheckBox>(*form, "CheckBoxUpdateSameVersion");
  EXPECT_EQ(same->text(), QStringLiteral("Bestehende Version überschreiben"));
  EXPECT_FALSE(same->isChecked());
  // isHidden is used because this form is not shown: isVisible would be false for each of its
  // children and prove nothing, while isHidden tells that the bar itself was hidden.
  EXPECT_TRUE(Child(*form, "ProgressBarUpdate")->isHidden());
  EXPECT_TRUE(Child(*form, "LabelUpdate")->isHidden());
  EXPECT_EQ(Text(*form, "LabelUpdateInfo"), "LabelUpdateInfo");
  EXPECT_EQ(Text(*form, "LabelFail"), "LabelFail");
  EXPECT_EQ(form->minimumSize(), QSize(392, 268));
  EXPECT_EQ(form->maximumSize(), QSize(392, 268));

  const container::TStringContainer& firmware = form->Model().FW_Travonix();
  // 264 is 0x0108, which reads as version 1.08: the high byte before the point, the low byte in
  // hexadecimal after it.
  EXPECT_EQ(firmware.SoftwareVersion(), 264);
  EXPECT_TRUE(firmware.Secure());
  EXPECT_EQ(firmware.LineCount(), 4682);
  const usb::THidUsb& search = form->Model().SearchUSB();
  // 5840 and 2887 are 0x16D0 and 0x0B47, the same pair that stands as vid_16d0 and pid_0b47 in the
  // device path further down.
  EXPECT_EQ(search.VendorID(), 5840);
  EXPECT_EQ(search.ProductID(), 2887);
  EXPECT_FALSE(search.SyncDataReceived());
  EXPECT_FALSE(search.DropReceivedPackages());
  EXPECT_FALSE(search.Connected());
}

TEST_F(MainFormTest, TitlesReachTheWindowSystemAsTheyAre) {
  // Qt's platform windows append the application's display name to every window title once
  // it is set ("Information — Travonix Aktualisierungsprogramm"). Left unset, the display name
  // only follows the application's name.
  const QString name = QCoreApplication::applicationName();
  EXPECT_EQ(name, QStringLiteral("Travonix Aktualisierungsprogramm"));
  // A display name that had been set explicitly would keep its value here. One that follows the
  // application's name changes to the probe, and that difference is what the test looks at.
  QCoreApplication::setApplicationName(QStringLiteral("tvx-probe"));
  const QString displayName = QGuiApplication::applicationDisplayName();
  // Put back before the comparison, since the application object is shared and later tests expect
  // its real name.
  QCoreApplication::setApplicationName(name);
  EXPECT_EQ(displayName, QStringLiteral("tvx-probe")) << "a display name is set";
}

TEST_F(MainFormTest, NextLeadsOverTheConnectionPageIntoAPass) {
  const auto form = MakeForm();
  Click(*form, "BitBtnNext");
  EXPECT_EQ(PageName(*form), "TabSheetConnection");
  EXPECT_EQ(Text(*form, "LabelPageControl"), "Verbinden");
  EXPECT_EQ(Btn(*form, "BitBtnNext")->text(), "Wei&ter");
  EXPECT_EQ(form->focusWidget(), Btn(*form, "BitBtnNext"));
  EXPECT_EQ(ButtonRow(*form), kConnectionRow);
  EXPECT_EQ(passes_, 0);

  Click(*form, "BitBtnNext");
  EXPECT_EQ(PageName(*form), "TabSheetUpdate");
  EXPECT_EQ(Text(*form, "LabelPageControl"), "Aktualisierung");
  EXPECT_EQ(ButtonRow(*form), kUpdateRow);
  EXPECT_EQ(passes_, 1);
}

TEST_F(MainFormTest, ThePassSeesTheCheckBoxAsItWasAtItsStart) {
  for (const bool checked : {false, true}) {
    const auto form = MakeForm();
    auto* same = Child<QCheckBox>(*form, "CheckBoxUpdateSameVersion");
    same->setChecked(checked);
    ToUpdatePage(*form);
    // Flipping the box after the start separates a value taken at the start from one read live.
    // With the box checked at first, both the starter's note and the model must still say true
    // although the box now says false. The loop runs both ways round so that a constant answer
    // cannot pass.
    same->setChecked(!checked);
    ASSERT_FALSE(sameVersionAtStart_.empty());
    EXPECT_EQ(sameVersionAtStart_.back(), checked);
    EXPECT_EQ(form->Model().UpdateSameVersion(), checked);
  }
}

TEST_F(MainFormTest, EnterTakesTheFocusedOrDefaultButtonAndEscapeTheVisibleCancelButton) {
  // The function before brings a fresh form to the page in question; an empty one leaves it on the
  // introduction. The page and passes are what is expected after the key, and closed tells whether
  // the key closed the window.
  struct Row {
    const char* name;
    std::function<void(TMainForm&)> before;
    Qt::Key key;
    const char* page;
    bool closed;
    int passes;
  };
  // On the update page neither key does anything, as Cancel and Next are both off. Enter on the
  // check box moves on to the next page, because a check box does not take Enter and the default
  // button gets it. After success Cancel is hidden and Escape still closes the form; after failure
  // Enter restarts, and Escape closes.
  const std::vector<Row> rows = {
      {"Enter on the introduction", {}, Qt::Key_Return, "TabSheetConnection", false, 0},
      {"Escape on the introduction", {}, Qt::Key_Escape, "TabSheetIntroduction", true, 0},
      {"Enter on the focused check box",
       [](TMainForm& f) { Child(f, "CheckBoxUpdateSameVersion")->setFocus(); }, Qt::Key_Return,
       "TabSheetConnection", false, 0},
      {"Enter on the focused cancel button",
       [](TMainForm& f) { Btn(f, "BitBtnCancel")->setFocus(); }, Qt::Key_Return,
       "TabSheetIntroduction", true, 0},
      {"Enter on the connection page", [](TMainForm& f) { Click(f, "BitBtnNext"); }, Qt::Key_Enter,
       "TabSheetUpdate", false, 1},
      {"Escape on the update page", ToUpdatePage, Qt::Key_Escape, "TabSheetUpdate", false, 1},
      {"Enter on the update page", ToUpdatePage, Qt::Key_Return, "TabSheetUpdate", false, 1},
      {"Enter after success",
       [](TMainForm& f) {
         ToUpdatePage(f);
         PassSucceeds(f);
       },
       Qt::Key_Return, "TabSheetSuccess", true, 1},
      {"Escape after success",
       [](TMainForm& f) {
         ToUpdatePage(f);
         PassSucceeds(f);
       },
       Qt::Key_Escape, "TabSheetSuccess", true, 1},
      {"Enter after failure",
       [](TMainForm& f) {
         ToUpdatePage(f);
         PassFails(f);
       },
       Qt::Key_Return, "TabSheetConnection", false, 1},
      {"Escape after failure",
       [](TMainForm& f) {
         ToUpdatePage(f);
         PassFails(f);
       },
       Qt::Key_Escape, "TabSheetFail", true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture serves all rows, so the count has to start anew, while messages_ is left to
    // gather over the rows.
    passes_ = 0;
    const auto form = MakeForm();
    ShowAndWait(*form);
    if (row.before) row.before(*form);
    // Real key presses go to the widget with the focus and pass up to the form if it does not
    // handle them, so the simulated one starts there too. If nothing has the focus, the key goes
    // straight to the form.
    QWidget* target = form->focusWidget() != nullptr ? form->focusWidget() : form.get();
    QTest::keyClick(target, row.key);
    EXPECT_EQ(PageName(*form), row.page);
    EXPECT_EQ(form->isVisible(), !row.closed);
    EXPECT_EQ(passes_, row.passes);
    // Also holds for Escape during a pass: the key must not even attempt to close the form, or the
    // refusal would have been collected here.
    EXPECT_TRUE(messages_.empty());
  }
}

TEST_F(MainFormTest, RefusesToCloseWhileAPassRuns) {
  const auto form = MakeForm();
  ShowAndWait(*form);
  ToUpdatePage(*form);
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QString::fromUtf8(kCloseRefused));
  // A refused close must not count as a use. The counter is still absent here and becomes 1 with
  // the close that succeeds.
  EXPECT_FALSE(Stored("Usage").isValid());

  PassSucceeds(*form);
  EXPECT_TRUE(form->close());
  EXPECT_EQ(Stored("Usage"), "1");
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(MainFormTest, ReStartGoesBackToTheConnectionPageForAnotherPass) {
  // Plain function pointers, so that the loop can compare ending with PassFails to choose the
  // expected row and caption; two std::function objects could not be compared.
  const std::vector<std::pair<const char*, void (*)(TMainForm&)>> endings = {
      {"failure", PassFails}, {"success", PassSucceeds}};
  for (const auto& [name, ending] : endings) {
    SCOPED_TRACE(name);
    passes_ = 0;
    const auto form = MakeForm();
    ToUpdatePage(*form);
    // Written before the pass ends, so there is a text whose survival across the restart can be
    // checked below.
    form->Model().SetUpdateInfo("Travonix 0000012A: Übertragung läuft");
    ending(*form);
    EXPECT_EQ(ButtonRow(*form), ending == PassFails ? kFailRow : kSuccessRow);
    EXPECT_EQ(Text(*form, "LabelPageControl"), ending == PassFails ? "Fehler" : "Erfolgreich");

    Click(*form, "BitBtnReStart");
    EXPECT_EQ(PageName(*form), "TabSheetConnection");
    EXPECT_EQ(Text(*form, "LabelPageControl"), "Verbinden");
    EXPECT_EQ(ButtonRow(*form), kConnectionRow);
    EXPECT_EQ(Btn(*form, "BitBtnNext")->text(), "Wei&ter");
    EXPECT_EQ(form->focusWidget(), Btn(*form, "BitBtnNext"));
    // The last pass's message stays until the next pass writes.
    EXPECT_EQ(Text(*form, "LabelUpdateInfo"),
              QStringLiteral("Travonix 0000012A: Übertragung läuft"));

    Click(*form, "BitBtnNext");
    EXPECT_EQ(PageName(*form), "TabSheetUpdate");
    EXPECT_EQ(ButtonRow(*form), kUpdateRow);
    EXPECT_EQ(passes_, 2);
  }
}

// The starter throws in place of starting anything. The exception must not escape from the button
// click: its text goes to LabelFail, and the form ends in the same state as after a failed pass,
// from which ReStart works.
TEST_F(MainFormTest, APassThatCannotStartEndsOnTheFailPage) {
  const auto form = MakeForm([](TWizardModel&) { throw std::runtime_error("kein Thread"); });
  ToUpdatePage(*form);
  EXPECT_EQ(PageName(*form), "TabSheetFail");
  EXPECT_EQ(Text(*form, "LabelPageControl"), "Fehler");
  EXPECT_EQ(Text(*form, "LabelFail"), "kein Thread");
  EXPECT_EQ(ButtonRow(*form), kFailRow);
  Click(*form, "BitBtnReStart");
  EXPECT_EQ(ButtonRow(*form), kConnectionRow);
}

TEST_F(MainFormTest, TheHeaderFollowsThePage) {
  const auto form = MakeForm();
  // A new form stands on the introduction, so starting with the fail page and ending with the
  // introduction makes each step a real change of page.
  const std::vector<std::tuple<TPage, const char*, const char*>> rows = {
      {TPage::Fail, "TabSheetFail", "Fehler"},
      {TPage::Success, "TabSheetSuccess", "Erfolgreich"},
      {TPage::Update, "TabSheetUpdate", "Aktualisierung"},
      {TPage::Connection, "TabSheetConnection", "Verbinden"},
      {TPage::Introduction, "TabSheetIntroduction", "Einleitung"}};
  for (const auto& [page, sheet, caption] : rows) {
    form->Model().ShowPage(page);
    EXPECT_EQ(form->Model().ActivePage(), page);
    EXPECT_EQ(PageName(*form), sheet);
    EXPECT_EQ(Text(*form, "LabelPageControl"), caption);
    // A form whose updates were switched off for the change and not on again would look frozen
    // although its page is right, so this is asked after each step.
    EXPECT_TRUE(form->updatesEnabled());
  }
}

TEST_F(MainFormTest, ThePassWritesProgressAndTexts) {
  const auto form = MakeForm();
  auto* bar = Child<QProgressBar>(*form, "ProgressBarUpdate");
  form->Model().SetProgressVisible(true);
  EXPECT_FALSE(bar->isHidden());
  EXPECT_FALSE(Child(*form, "LabelUpdate")->isHidden());
  form->Model().SetProgressRange(0, 4682);
  form->Model().SetProgressPosition(1200);
  EXPECT_EQ(bar->maximum(), 4682);
  EXPECT_EQ(bar->value(), 1200);
  form->Model().SetProgressVisible(false);
  // Hiding the progress has to take away the bar and its caption together; either one left alone
  // would fail here.
  EXPECT_TRUE(bar->isHidden());
  EXPECT_TRUE(Child(*form, "LabelUpdate")->isHidden());

  // Texts go into the model as UTF-8 std::string. The umlaut and the angle brackets test that they
  // reach the label letter for letter, with no wrong decoding and no escaping.
  form->Model().SetUpdateInfo("Prüfe <Travonix> 0000012A");
  EXPECT_EQ(Text(*form, "LabelUpdateInfo"), QStringLiteral("Prüfe <Travonix> 0000012A"));
  form->Model().SetFailText(
      "Überprüfung fehlgeschlagen",
      "Travonix 0000012A: Überprüfung fehlgeschlagen\nDie Travonix ist im Bootloader.");
  EXPECT_EQ(Text(*form, "LabelFail"), QStringLiteral("Überprüfung fehlgeschlagen"));
  // Which station it was and where it stands is there to be read beside it.
  EXPECT_EQ(Child(*form, "LabelFail")->toolTip(),
            QStringLiteral("Travonix 0000012A: Überprüfung fehlgeschlagen\nDie Travonix ist im "
                           "Bootloader."));
}

// Every failure the wizard can end on, in the words that reach LabelFail: the pass's own, those
// of the station's steps and of its reset, erase, write and read-back; numbers at their widest.
std::vector<std::string> FailureTexts() {
  // The list is kept by hand, and the fit test knows no other texts. A failure message that is
  // added or reworded in the program needs its row here, with the widest values it can carry, such
  // as sector 255 or an eight-digit address.
  std::vector<std::string> texts = {
      "Es wurde(n) keine Travonix gefunden!",
      "Fehler beim Starten des Bootloaders! Stecken Sie die Stromversorgung der Travonix ab, "
      "drücken Sie den Taster und stellen Sie bei gedrücktem Taster die Stromversorgung wieder "
      "her! Wiederholen Sie anschließend den Vorgang!",
      "Fehler beim Übertragen der Resetsequenz",
      "Unbekannter Fehler (Valid!=1)!",
      "Fehler beim Übertragen der Startsequenz",
      "Die Applikation ist nicht gültig!",
      "Fehler beim Übertragen der Finalisierungssequenz",
      "Der Sektor 255 kann nicht gelöscht werden",
      "Fehler beim Löschen des Sektors 255",
      "Die Adresse 0x0FFFFFFF liegt ausserhalb des Flashbereichs",
      "Allgemeine Zugriffsverletzung",
      "Die Sektoren der Station ergeben einen Speicherbereich von mehr als 64 MiB!",
      "Der Sektor 255 kann nicht beschrieben werden",
      "Ein unbekannter Sektor kann nicht beschrieben werden",
      "Fehler beim Schreiben auf Sektor 255 (Adresse=0x4000FFFC)\r",
      "Ein unbekannter Sektor kann nicht gelesen werden",
      "Der Sektor 255 kann nicht gelesen werden",
      "Fehler beim Lesen aus Sektor 255 (Adresse=0x4000FFFC)\r",
      "Unterschiedliche Daten in Sektor 255 (Adresse=0x4000FFFC, Erwartet=0xDB, Gelesen=0xDD)",
      "Die Travonix meldet sich weder mit ihrer Anwendung noch mit ihrem Bootloader.",
      "Die Travonix meldet einen unbekannten Betriebszustand (255) und wurde nicht aktualisiert.",
      "Die Sektorliste der Travonix konnte nicht gelesen werden; die Verbindung zur Station ist "
      "gestört.",
      "Die Travonix antwortet nicht mehr aus ihrem Bootloader.",
      "Die Travonix hat die geschriebene Firmware nicht angenommen!",
      "Die Überprüfung der Firmware ist fehlgeschlagen!",
      "Die Travonix ist nach dem Neustart in ihrem Bootloader geblieben.",
      "Die Travonix ist nach dem Neustart nicht zurückgekommen.",
      "Die Travonix meldet nach dem Neustart keine gültige Firmware.",
      "Die Travonix meldet sich nach dem Neustart mit der Version F.FF statt 1.0A.",
      "Die Aktualisierung der Travonix ist fehlgeschlagen!",
      "Der Vorgang wurde abgebrochen.",
      "Die Aktualisierung wurde abgebrochen.",
      "Unerwarteter Fehler bei der Aktualisierung: " +
          platform::ExceptionText(std::make_exception_ptr(std::bad_alloc())),
  };
  // A station that the search lists but that cannot be opened, for each reason the back-end
  // gives.
  const std::string path = "hid#vid_16d0&pid_0b47#usb-10-4.4.4:1.0";
  // The empty string at the end stands for a back-end that gives no reason; the sentence made
  // without one has to fit as well.
  for (const std::string& reason :
       {platform::NoAccessText("/dev/hidraw12"), platform::InUseText(),
        "Gerät /dev/hidraw12 kann nicht geöffnet werden: " + platform::SystemErrorText(EBUSY),
        "Gerät kann nicht geöffnet werden: " + platform::SystemErrorText(ENOMEM),
        "Gerät nicht gefunden: " + path, std::string("Die Berichtslänge des Geräts ist zu groß."),
        std::string()}) {
    // These texts are put together by the program's own functions, so a change of their wording is
    // measured without editing this list.
    texts.push_back(UnopenedShortText(NotOpened(path, reason)));
  }
  return texts;
}

// What text needs beyond the label's rectangle, drawn as the label draws it: its font, word
// wrapped, from the top left; empty when it fits.
std::string Overflow(const QLabel& label, const QString& text) {
  const QRect room = label.contentsRect();
  // Given the rectangle and TextWordWrap, boundingRect breaks lines at the label's width and lets
  // the result grow beyond the rectangle. Too many lines overflow downwards, and a single word
  // wider than the label overflows sideways.
  const QRect needed =
      QFontMetrics(label.font())
          .boundingRect(room, static_cast<int>(label.alignment()) | Qt::TextWordWrap, text);
  if (room.contains(needed)) return {};
  // Needed size first, then the room. A text that needs 230 x 78 where there are 241 x 65 gives
  // "230 x 78 in 241 x 65", which shows in the failure message by how much it is too big.
  return std::to_string(needed.width()) + " x " + std::to_string(needed.height()) + " in " +
         std::to_string(room.width()) + " x " + std::to_string(room.height());
}

TEST_F(MainFormTest, EveryFailureTextFitsLabelFailWhole) {
  const auto form = MakeForm();
  ShowAndWait(*form);
  form->Model().ShowPage(TPage::Fail);
  const auto* label = Child<QLabel>(*form, "LabelFail");
  // The measurements below hold for this rectangle and this font. If either changed, the fits
  // would be judged under other conditions, so the test stops here instead.
  ASSERT_EQ(label->geometry(), QRect(136, 72, 241, 65));
  ASSERT_EQ(label->font().family(), QStringLiteral("MS Sans Serif"));
  ASSERT_EQ(label->font().pointSize(), 8);
  ASSERT_TRUE(label->wordWrap());
  for (const std::string& text : FailureTexts()) {
    SCOPED_TRACE(text);
    form->Model().SetFailText(text, "Travonix 0000012A: " + text);
    // Makes sure that the whole text is measured: a label that had shortened it would fit without
    // any trouble.
    EXPECT_EQ(label->text().toStdString(), text);
    EXPECT_EQ(Overflow(*label, label->text()), "");
  }
  // The status line while a station is put back after a failure.
  const auto* status = Child<QLabel>(*form, "LabelUpdateInfo");
  ASSERT_EQ(status->geometry(), QRect(8, 104, 369, 49));
  EXPECT_EQ(
      Overflow(*status, QStringLiteral("Die Travonix wird in einen sicheren Zustand gebracht...")),
      "");
}

// A session recorded through the console pass replays through the wizard's own pass: the same
// requests, ending on the success page.
TEST_F(MainFormTest, ARecordedUpdateReplaysThroughTheWizard) {
  BackendCommandLine line;
  line.recording.replay = TVX_TRACES_DIR "/update-console.trace";
  std::string error;
  BackendChoice::Problem problem;
  auto backend = BackendChoice::Install(line, error, problem);
  ASSERT_NE(backend, nullptr) << error;
  QtDispatcher dispatcher;
  // Must be set before a pass starts, because the update thread hands its calls on the form over
  // to this dispatcher. It is taken out again after the form's scope, while the local dispatcher
  // still exists.
  platform::SetSyncDispatcher(&dispatcher);
  {
    const auto form = MakeForm([](TWizardModel& model) { TUpdateThread::Run(model); });
    ShowAndWait(*form);
    ToUpdatePage(*form);
    // qWaitFor keeps processing events while it waits, and the worker's calls into the form are
    // served that way. The limit of 60 seconds turns a pass that hangs into a failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !TUpdateThread::AnyRunning(); }, 60000));
    EXPECT_EQ(PageName(*form), "TabSheetSuccess") << Text(*form, "LabelFail").toStdString();
  }
  platform::SetSyncDispatcher(nullptr);
  // Asked after the pass has ended and before the back-end is destroyed: the requests must all
  // have been made by now, and the answer has to come from the object that played them.
  EXPECT_EQ(backend->FinishReplay(), "");
  backend.reset();
  platform::InstallHidBackend(nullptr);
  // The scale is shared by the whole process, so it goes back to 1.0 for the tests that follow.
  platform::SetSleepScale(1.0);
}

// A pass that fails leaves a report that the failure page's tooltip names; the report says where
// the station stands, and played back through the wizard it ends on the same failure.
TEST_F(MainFormTest, AFailedPassLeavesAReportThatTheFailurePageNamesAndThatReplays) {
  // Following the XDG convention, state files go below this directory. Pointing it into the
  // fixture's temporary directory keeps reports out of the user's own and has them removed with
  // the fixture.
  qputenv("XDG_STATE_HOME", dir_.filePath(QStringLiteral("state")).toUtf8());
  QtDispatcher dispatcher;
  platform::SetSyncDispatcher(&dispatcher);
  // Runs one whole pass from installing the back-end to removing it, used first for the simulation
  // and then for the replay. Results come back through references because ASSERT needs a function
  // that returns void. The form lives in an inner scope, so the texts are copied before it goes,
  // and it goes before the back-end it was started with.
  const auto runPass = [&](const BackendCommandLine& line, QString& failText, QString& tooltip) {
    std::string error;
    BackendChoice::Problem problem;
    auto backend = BackendChoice::Install(line, error, problem);
    ASSERT_NE(backend, nullptr) << error;
    {
      const auto form = MakeForm(UpdatePassStarter(backend->Report()));
      ShowAndWait(*form);
      ToUpdatePage(*form);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !TUpdateThread::AnyRunning(); }, 60000));
      EXPECT_EQ(PageName(*form), "TabSheetFail");
      failText = Text(*form, "LabelFail");
      tooltip = Child(*form, "LabelFail")->toolTip();
    }
    EXPECT_EQ(backend->FinishReplay(), "");
    backend.reset();
    platform::InstallHidBackend(nullptr);
  };

  // The planned fault is what makes this pass fail. With instant timing the simulated station
  // takes no real time over it.
  BackendCommandLine simulated =
      ParseBackendCommandLine({"--sim", "--sim-timing", "instant", "--sim-fault", "drop@0xFB"},
                              nullptr, sim::TimingProfile::Instant());
  ASSERT_EQ(simulated.error, "");
  simulated.program = "TVX_BootLoader";
  simulated.commandLine = "TVX_BootLoader --sim --sim-fault drop@0xFB";
  simulated.report = true;
  QString failText;
  QString tooltip;
  runPass(simulated, failText, tooltip);
  // The prefix is 9 characters long, so the path begins at at + 9. The code takes the rest of the
  // tooltip from there, which means that the path has to be the last thing in it.
  const qsizetype at = tooltip.indexOf(QStringLiteral("Bericht: "));
  ASSERT_GE(at, 0) << tooltip.toStdString();
  const std::string report = tooltip.mid(at + 9).trimmed().toStdString();
  ASSERT_TRUE(std::filesystem::exists(report)) << report;
  std::ifstream file(report);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("# Ergebnis: fehlgeschlagen\n"), std::string::npos);
  EXPECT_NE(text.str().find("zuletzt gemeldet: Bootloader, Firmware 1.08 nicht gültig"),
            std::string::npos)
      << text.str().substr(0, 2000);

  BackendCommandLine replayed;
  replayed.recording.replay = report;
  replayed.report = true;  // a replay leaves none all the same
  QString replayedFailText;
  QString replayedTooltip;
  runPass(replayed, replayedFailText, replayedTooltip);
  // The recorded failure must come out word for word the same as the simulated one, which shows
  // that the report holds enough to reproduce the pass.
  EXPECT_EQ(replayedFailText, failText);
  EXPECT_EQ(replayedTooltip.indexOf(QStringLiteral("Bericht: ")), -1);
  platform::SetSyncDispatcher(nullptr);
  platform::SetSleepScale(1.0);
  qunsetenv("XDG_STATE_HOME");
}

TEST_F(MainFormTest, GetFirmwareVersionKnowsOnlyTheStationsProductStrings) {
  const auto form = MakeForm();
  // Names must match exactly: another case or a trailing blank gives 0, the answer for a product
  // that is not known, and so does the empty name.
  const std::vector<std::pair<std::string, uint32_t>> rows = {
      {"Travonix", 264}, {"Travonix-BootLoader", 264},
      {"travonix", 0},   {"Travonix-Bootloader", 0},
      {"Travonix ", 0},  {"", 0}};
  for (const auto& [product, version] : rows) {
    EXPECT_EQ(form->Model().GetFirmwareVersion(product), version) << product;
  }
  // Loading another version and asking again shows that the answer comes from the firmware now
  // loaded: 0x010A is 266. An unknown name still gives 0.
  ASSERT_TRUE(form->Model().FW_Travonix().ReloadRes("Firmware", 0x010A));
  EXPECT_EQ(form->Model().GetFirmwareVersion("Travonix-BootLoader"), 266u);
  EXPECT_EQ(form->Model().GetFirmwareVersion("travonix"), 0u);
}

TEST_F(MainFormTest, FirstStartCentredThenAtThePlaceItWasClosedAt) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kScreen);
  {
    const auto form = MakeForm();
    EXPECT_EQ(form->pos(), kCentre);
    ShowAndWait(*form);
    form->move(31, 45);
    ASSERT_TRUE(form->close());
  }
  EXPECT_EQ(Stored("Usage"), "1");
  EXPECT_EQ(Stored("Left"), "31");
  EXPECT_EQ(Stored("Top"), "45");
  EXPECT_EQ(Stored("Maximized"), "0");
  // The size is fixed, so closing stores a place but no size. A Width or Height in the file can
  // then only come from elsewhere, as in the rows of the next test.
  EXPECT_FALSE(Stored("Width").isValid());
  EXPECT_FALSE(Stored("Height").isValid());

  const auto form = MakeForm();
  // Checked before the form is shown, so the stored place has to be applied while the form is
  // being built.
  EXPECT_EQ(form->pos(), QPoint(31, 45));
  ShowAndWait(*form);
  ASSERT_TRUE(form->close());
  EXPECT_EQ(Stored("Usage"), "2");
}

TEST_F(MainFormTest, APlacementValueThatIsNoNumberCountsAsItsDefault) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), kScreen);
  struct Row {
    std::map<std::string, std::string> stored;
    QPoint pos;
  };
  // Each value falls back by itself: "abc" for Left gives the centred 204 while Top keeps its 40,
  // and "12.5" and an empty text do not count as whole numbers. A stored size moves the centre
  // although the window keeps its own: (800 - 201) / 2 is 299 and (800 - 101) / 2 is 349. The
  // place (-900, 5000) is pulled back to (0, 532), where the window just touches the bottom edge.
  const std::vector<Row> rows = {
      {{{"Left", "abc"}, {"Top", "40"}}, {kCentre.x(), 40}},
      {{{"Left", "12.5"}, {"Top", ""}}, kCentre},
      {{{"Left", "3"}, {"Top", "7"}}, {3, 7}},
      {{{"Width", "201"}, {"Height", "101"}}, {299, 349}},
      // A size no window has counts as none; a place off the screen is brought back onto it.
      {{{"Width", "-2147483648"}, {"Height", "x"}}, kCentre},
      {{{"Left", "-900"}, {"Top", "5000"}}, {0, 800 - 268}},
      // Not sizeable: a stored maximized state does not apply.
      {{{"Maximized", "1"}}, kCentre},
  };
  for (const Row& row : rows) {
    // Removes the keys of the row before, which would otherwise mix with this row's.
    settings_.clear();
    Store(row.stored);
    const auto form = MakeForm();
    EXPECT_EQ(form->pos(), row.pos) << row.stored.begin()->first;
    EXPECT_FALSE(form->isMaximized());
  }
}

TEST_F(MainFormTest, MaximizedItKeepsTheLastNormalPlace) {
  Store({{"Left", "20"}, {"Top", "30"}, {"Usage", "41"}});
  {
    const auto form = MakeForm();
    form->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(form->close());
  }
  // Left and Top must stay at 20 and 30. Storing the maximized window's own corner would lose the
  // place to which the window returns when it is restored.
  EXPECT_EQ(Stored("Maximized"), "1");
  EXPECT_EQ(Stored("Usage"), "42");
  EXPECT_EQ(Stored("Left"), "20");
  EXPECT_EQ(Stored("Top"), "30");
}

// What another copy of the program leaves in the settings file when it closes: its own
// QSettings in its own process, which this one's does not share.
void AnotherCopyCounted(const QString& path, int usage) {
  // Written past QSettings on purpose, replacing the whole file. In the INI format the key
  // Forms/MainForm/Usage stands as MainForm\Usage in the group Forms, so this is the same counter
  // that Stored reads.
  std::ofstream(path.toStdString(), std::ios::trunc)
      << "[Forms]\nMainForm\\Usage=" << usage << "\n";
}

TEST_F(MainFormTest, TheUseIsCountedOnWhatTheFileHoldsAtClosing) {
  Store({{"Usage", "5"}});
  const auto form = MakeForm();
  // The form was built when the file said 5. Counting from that would store 6; reading the file
  // again at closing gives 17 and stores 18.
  AnotherCopyCounted(SettingsPath(), 17);  // started and closed meanwhile
  ASSERT_TRUE(form->close());
  EXPECT_EQ(Stored("Usage").toString().toStdString(), "18");
}

TEST_F(MainFormTest, TwoCopiesClosingAtOnceBothCount) {
  Store({{"Usage", "5"}});
  const auto form = MakeForm();
  // The other copy has read 5 under the lock and is about to write 6 when this one closes.
  const QString lockPath = UsageLockPath(settings_);
  // Guards the two flags that set the order of events. Neither thread holds it while it waits for
  // the lock file, so the two locks cannot block each other.
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  bool closed = false;
  // Plays the other copy with the worst timing. A form that waits for the lock file lets this
  // thread time out and write 6, then reads 6 and stores 7. A form that did not wait would store 6
  // from the old 5, and this thread would write 6 over it, so one use would be lost.
  std::thread other([&] {
    QLockFile lock(lockPath);
    ASSERT_TRUE(lock.lock());
    std::unique_lock guard(mutex);
    locked = true;
    changed.notify_all();
    // A copy that waits for the lock does not close meanwhile; one that does not wait has
    // written its count by then.
    changed.wait_for(guard, std::chrono::milliseconds(500), [&] { return closed; });
    // The lock file is still held here, as lock is destroyed at the end of the function. The form
    // can read the count no sooner than after this write.
    AnotherCopyCounted(SettingsPath(), 6);
  });
  {
    std::unique_lock guard(mutex);
    // Closing may begin once the other copy holds the lock file. Started earlier, the form could
    // simply finish first and the collision would not take place.
    changed.wait(guard, [&] { return locked; });
  }
  EXPECT_TRUE(form->close());
  {
    std::lock_guard guard(mutex);
    closed = true;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(Stored("Usage").toString().toStdString(), "7");
}

// True as soon as one pixel is not fully transparent. A missing picture is a null pixmap whose
// image is 0 x 0, so the loops do not run and the answer is false.
bool Drawn(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) != 0) return true;
    }
  }
  return false;
}

TEST_F(MainFormTest, EveryPictureAndGlyphIsDrawn) {
  const auto form = MakeForm();
  for (const char* name : {"ImageIntroduction", "ImageConnection", "ImageUpdate", "ImageSuccess",
                           "ImageFail", "ImagePageControl"}) {
    EXPECT_TRUE(Drawn(Child<QLabel>(*form, name)->pixmap())) << name;
  }
  for (const char* name : {"BitBtnCancel", "BitBtnReStart", "BitBtnNext", "BitBtnClose"}) {
    const QIcon icon = Btn(*form, name)->icon();
    const QPixmap normal = icon.pixmap(QSize(16, 16), QIcon::Normal);
    const QPixmap disabled = icon.pixmap(QSize(16, 16), QIcon::Disabled);
    EXPECT_TRUE(Drawn(normal)) << name;
    EXPECT_TRUE(Drawn(disabled)) << name;
    // The disabled glyph has to look different, or a switched-off button would show the same
    // picture as one that can be pressed.
    EXPECT_NE(normal.toImage(), disabled.toImage()) << name;
  }
}

// WCAG 2: relative luminance of an sRGB colour, and the contrast ratio of two colours.
double Luminance(const QColor& colour) {
  // Turns a channel from 0 to 255 into linear light from 0 to 1. The three weights add up to 1, so
  // white has the luminance 1 and black 0.
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

// The lighter colour is always the numerator, so the order of the arguments does not matter. Black
// and white give 1.05 / 0.05 = 21, the highest value there is; two colours of equal luminance give
// 1.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One text of a window as it was drawn.
struct TextLook {
  std::string name;
  QColor ink;     // the colour its palette gives the text
  QColor ground;  // the drawn colour behind it
  QColor drawn;   // of its pixels the one nearest the ink
  // Uses the palette's ink rather than the drawn pixel, because smoothed edges would make thin
  // letters look paler than the colour they are written in. The field drawn serves to confirm that
  // the ink was really used.
  double Ratio() const { return Contrast(ink, ground); }
};

// Where a widget draws its text, in its own coordinates.
QRect TextRect(const QWidget& widget) {
  // Leaves out the box with its tick: the style is asked for the part where the caption goes, so
  // the colours of the indicator do not count as text or ground.
  if (const auto* box = qobject_cast<const QCheckBox*>(&widget)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
  }
  // Inside the button's frame; its face runs top to bottom, the same along a row.
  if (qobject_cast<const QPushButton*>(&widget) != nullptr)
    return widget.rect().adjusted(3, 3, -3, -3);
  return widget.contentsRect();
}

// Every text window shows (its labels, check boxes and buttons), read from its rendered pixels:
// the ground is the commonest colour of the row through the middle of the text's room.
std::vector<TextLook> TextLooks(QWidget& window) {
  // Converted to RGB32 so that pixels compare as plain colours without transparency. Widget
  // coordinates are used below as pixel positions, which needs a device pixel ratio of 1.
  const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<TextLook> looks;
  // The order is that of the object tree, the same for two windows built the same way. The
  // comparison of light and dark pairs the texts by index and depends on this.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    const auto* label = qobject_cast<QLabel*>(widget);
    const auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!widget->isVisibleTo(&window)) continue;
    // Picture labels have no text and are passed over; buttons and check boxes are taken as they
    // are.
    if ((label == nullptr || label->text().isEmpty()) && button == nullptr) continue;
    const QRect room =
        TextRect(*widget).translated(widget->mapTo(&window, QPoint(0, 0))) & image.rect();
    // Counts the colours along one row. The strokes of letters cover less of it than the space
    // between and beside them, so the commonest colour is the one behind the text.
    std::map<QRgb, int> row;
    for (int x = room.left(); x <= room.right(); ++x)
      ++row[image.pixel(x, room.center().y())];
    TextLook look;
    look.name = (widget->objectName().isEmpty()
                     ? (label != nullptr ? label->text() : button->text()).left(24)
                     : widget->objectName())
                    .toStdString();
    look.ground = QColor(std::max_element(row.begin(), row.end(), [](auto a, auto b) {
                           return a.second < b.second;
                         })->first);
    // A disabled widget draws with the disabled group of its palette, so the ink has to be looked
    // up there, or a switched-off button would be judged by the wrong colour.
    look.ink = widget->palette().color(widget->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       widget->foregroundRole());
    // Nearness is measured as contrast with the ink, where 1 is a perfect match. The start value
    // lies far above the possible 21, so the first pixel replaces it. Contrast compares brightness
    // and not hue.
    double nearest = 1e9;
    for (int y = room.top(); y <= room.bottom(); ++y) {
      for (int x = room.left(); x <= room.right(); ++x) {
        const QColor pixel(image.pixel(x, y));
        if (Contrast(pixel, look.ink) < nearest) {
          nearest = Contrast(pixel, look.ink);
          look.drawn = pixel;
        }
      }
    }
    looks.push_back(look);
  }
  return looks;
}

// An application-wide palette for the scope, set as a desktop's theme sets it: before the form.
class ApplicationPalette {
 public:
  // The old palette is saved before the new one is set, and the destructor puts it back even if an
  // ASSERT leaves the test early. A form to be tested under the palette must be declared after
  // this object, so that it is built later and destroyed first.
  explicit ApplicationPalette(const QPalette& palette) : fSaved(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~ApplicationPalette() { QApplication::setPalette(fSaved); }
  ApplicationPalette(const ApplicationPalette&) = delete;
  ApplicationPalette& operator=(const ApplicationPalette&) = delete;

 private:
  QPalette fSaved;
};

// Built from the current palette, so roles not named here keep their light values. setColor
// without a group changes the active, inactive and disabled colours together.
QPalette DarkPalette() {
  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
  dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
  dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
  return dark;
}

QColor Colour(const TColour& colour) {
  return {colour.Red, colour.Green, colour.Blue};
}

// The contrast the light look gives each text, by the colour it is written in.
double LightContrast(const QColor& ink) {
  const std::vector<std::pair<QColor, double>> rows = {
      {Colour(kHeaderInk), 3.95},  // on kHeaderGrey
      {Colour(kTeal), 4.15},
      {Colour(kNavy), 13.92},
      {Colour(kRed), 3.48},
      {Qt::black, 18.13},                 // window and button text
      {QColor(0xbe, 0xbe, 0xbe), 1.70}};  // a switched-off button's
  for (const auto& [colour, ratio] : rows) {
    if (colour == ink) return ratio;
  }
  // A new text colour in the form has to be given a row above with its contrast. Until then the
  // failure is recorded here, and the 0 lets the caller's lower bounds pass, so the same cause is
  // not reported again.
  ADD_FAILURE() << "no text is written in " << ink.name().toStdString();
  return 0;
}

// Each page as the wizard reaches it, the update page in the middle of a pass.
struct PageLook {
  std::string page;
  QImage image;
  std::vector<TextLook> texts;
};

// Needs a new form whose starter returns without ending the pass, as MakeForm's does, because the
// endings are called from here. It yields five looks in a fixed order: introduction, connection,
// update, success and failure. Failure needs a second pass, which is why the form is restarted
// after success.
std::vector<PageLook> PageLooks(TMainForm& form) {
  std::vector<PageLook> pages;
  const auto look = [&] {
    pages.push_back({PageName(form).toStdString(), form.grab().toImage(), TextLooks(form)});
  };
  ShowAndWait(form);
  look();
  Click(form, "BitBtnNext");
  look();
  Click(form, "BitBtnNext");
  // No pass is really running, so the bar, its position at 40 of 100 and the status text are set
  // by hand to have something of each drawn.
  form.Model().SetProgressVisible(true);
  form.Model().SetProgressRange(0, 100);
  form.Model().SetProgressPosition(40);
  form.Model().SetUpdateInfo("Travonix 0000012A: Übertragung läuft");
  look();
  PassSucceeds(form);
  look();
  Click(form, "BitBtnReStart");
  Click(form, "BitBtnNext");
  PassFails(form);
  look();
  return pages;
}

// The light and the dark look of each text side by side.
void ExpectTheSameContrast(const std::string& where, const std::vector<TextLook>& light,
                           const std::vector<TextLook>& dark) {
  // Pairs the texts by index, which makes sense just for lists of equal length, so that is
  // asserted first. Empty lists are refused too, since a window without any text found would
  // otherwise pass unnoticed.
  SCOPED_TRACE(where);
  ASSERT_EQ(dark.size(), light.size());
  ASSERT_FALSE(light.empty());
  for (size_t i = 0; i < light.size(); ++i) {
    const TextLook& before = light[i];
    const TextLook& after = dark[i];
    SCOPED_TRACE(before.name + ": " + before.ink.name().toStdString() + " on " +
                 before.ground.name().toStdString() + " light, " + after.ink.name().toStdString() +
                 " on " + after.ground.name().toStdString() + " dark");
    // The figures, for --gtest_output=xml.
    ::testing::Test::RecordProperty(
        where + "/" + before.name,
        QString::asprintf("%.2f light, %.2f dark", before.Ratio(), after.Ratio()).toStdString());
    // Drawn in its ink, give or take the edges' smoothing.
    EXPECT_LT(Contrast(before.drawn, before.ink), 1.1);
    EXPECT_LT(Contrast(after.drawn, after.ink), 1.1);
    // Allows half of the second decimal, the precision to which the expected ratios are given.
    EXPECT_NEAR(after.Ratio(), before.Ratio(), 0.005);
    // The two looks could agree and both be too pale. This lower bound prevents it: for a text in
    // kTeal each must reach at least 4.15 - 0.005 = 4.145.
    const double least = LightContrast(before.ink) - 0.005;
    EXPECT_GE(before.Ratio(), least);
    EXPECT_GE(after.Ratio(), least);
  }
}

TEST_F(MainFormTest, EveryPageReadsUnderADarkApplicationPaletteAsInTheLightLook) {
  std::vector<PageLook> light;
  {
    const auto form = MakeForm();
    light = PageLooks(*form);
  }
  std::vector<PageLook> dark;
  {
    // The palette has to be in place before the form is built, as it is when a desktop has a dark
    // theme. The first form was destroyed at the end of its own scope and is not affected.
    const ApplicationPalette palette(DarkPalette());
    const auto form = MakeForm();
    dark = PageLooks(*form);
  }
  ASSERT_EQ(light.size(), 5u);
  ASSERT_EQ(dark.size(), light.size());
  for (size_t page = 0; page < light.size(); ++page) {
    ExpectTheSameContrast(light[page].page, light[page].texts, dark[page].texts);
    // The form keeps its own colours, so the images must agree pixel for pixel. The contrast check
    // before it says which text is at fault when they do not.
    EXPECT_EQ(dark[page].image, light[page].image) << light[page].page;
  }
}

TEST_F(MainFormTest, TheRefusalToCloseReadsUnderADarkApplicationPaletteAsInTheLightLook) {
  // The form's own message box, as a close during a pass shows it.
  const auto refusal = [this](QImage& image) {
    // Built without MakeForm, so no message hook is set and the refusal comes up as a real box.
    // The empty starter leaves the pass open, which is what makes the form refuse.
    TMainForm form([](TWizardModel&) {}, &settings_);
    ShowAndWait(form);
    ToUpdatePage(form);
    std::vector<TextLook> looks;
    QTimer poll;
    // close() does not return while the modal box is up, so the box must be looked at from inside
    // its event loop. The timer fires there, draws the box, reads its texts and accepts it, and
    // close() can return. Ticks before the box exists do nothing. If no box came, the list would
    // stay empty and the comparison would fail.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      image = box->grab().toImage();
      looks = TextLooks(*box);
      box->accept();
    });
    poll.start(10);
    EXPECT_FALSE(form.close());
    // Ends the pass, so that the form is not destroyed in the middle of one.
    PassSucceeds(form);
    return looks;
  };
  QImage lightImage;
  const std::vector<TextLook> light = refusal(lightImage);
  QImage darkImage;
  std::vector<TextLook> dark;
  {
    const ApplicationPalette palette(DarkPalette());
    dark = refusal(darkImage);
  }
  ExpectTheSameContrast("Information", light, dark);
  EXPECT_EQ(darkImage, lightImage);
}

// ---- What a screen reader finds -------------------------------------------------------------

// One object of the accessibility tree as a screen reader announces it.
struct Read {
  QAccessible::Role role;
  QString name;
  QString object;  // its objectName
};

// The visible objects below the interface that a screen reader stops at: those without
// children, and the panels and pages that hold them.
void ReadTree(QAccessibleInterface* parent, std::vector<Read>& reads) {
  // Visits a parent before its children. An invisible object is skipped with all that is below it,
  // so the pages that are not on show add nothing to the list.
  for (int i = 0; i < parent->childCount(); ++i) {
    QAccessibleInterface* child = parent->child(i);
    if (child == nullptr || child->state().invisible) continue;
    reads.push_back({child->role(), child->text(QAccessible::Name),
                     child->object() != nullptr ? child->object()->objectName() : QString()});
    ReadTree(child, reads);
  }
}

// Goes by the role and not by the number of children: these roles are containers that hold
// controls, and a name is not demanded of them.
bool IsLeaf(QAccessible::Role role) {
  return role != QAccessible::Client && role != QAccessible::Border &&
         role != QAccessible::LayeredPane && role != QAccessible::Pane;
}

TEST_F(MainFormTest, EveryControlOnEveryPageHasANameAndARoleAScreenReaderAnnounces) {
  const auto form = MakeForm();
  ShowAndWait(*form);
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  ASSERT_NE(window, nullptr);
  // A dialog named by its title, not a filler.
  EXPECT_EQ(window->role(), QAccessible::Dialog);
  EXPECT_EQ(window->text(QAccessible::Name), form->windowTitle());

  const std::vector<QAccessible::Role> announced = {
      QAccessible::StaticText,  QAccessible::Graphic,     QAccessible::Button,
      QAccessible::CheckBox,    QAccessible::ProgressBar, QAccessible::StatusBar,
      QAccessible::Notification};
  for (const TPageSpec& page : Pages()) {
    SCOPED_TRACE(page.Name);
    form->Model().ShowPage(page.Page);
    // The bar belongs to the update page and starts hidden. It is switched on there so that it is
    // among the objects read, and off again for the other pages.
    form->Model().SetProgressVisible(page.Page == TPage::Update);
    std::vector<Read> reads;
    ReadTree(window, reads);
    // Counts what a reader would stop at. The lower bound below comes to the page's number of
    // controls plus 2, so a tree that was read empty or cut short cannot pass just because the
    // loop found nothing wrong.
    int leaves = 0;
    for (const Read& read : reads) {
      if (!IsLeaf(read.role)) continue;
      ++leaves;
      EXPECT_FALSE(read.name.isEmpty()) << read.object.toStdString() << " " << read.role;
      EXPECT_NE(std::find(announced.begin(), announced.end(), read.role), announced.end())
          << read.object.toStdString() << " " << read.role;
    }
    // The header's caption and picture, the page's controls, its buttons on show.
    EXPECT_GE(leaves, 2 + static_cast<int>(page.Controls.size()) - 2 + 2);
    // Each picture is described as the table says, the progress bar named by its caption.
    for (const TControlSpec& control : page.Controls) {
      // Texts, buttons and check boxes are named by what is written on them. A picture or a bar
      // has nothing to read, so its name must come from the description in the table.
      if (control.Kind != TControlKind::kPicture && control.Kind != TControlKind::kProgressBar)
        continue;
      auto* interface = QAccessible::queryAccessibleInterface(Child(*form, control.Name));
      EXPECT_EQ(interface->text(QAccessible::Name), QString::fromUtf8(control.Description));
    }
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Child(*form, "ImagePageControl"))
                ->text(QAccessible::Name),
            QString::fromUtf8(kHeaderPictureDescription));
  // The button's text is "&Starten"; the ampersand marks the shortcut letter and must not turn up
  // in the name.
  EXPECT_EQ(
      QAccessible::queryAccessibleInterface(Btn(*form, "BitBtnNext"))->text(QAccessible::Name),
      "Starten");

  // The progress bar's value is its position.
  form->Model().ShowPage(TPage::Update);
  form->Model().SetProgressRange(0, 4682);
  form->Model().SetProgressPosition(1200);
  // A reader learns the progress through the value interface. It has to give the plain position,
  // 1200 of 4682, and not a percentage.
  QAccessibleInterface* bar =
      QAccessible::queryAccessibleInterface(Child(*form, "ProgressBarUpdate"));
  ASSERT_NE(bar->valueInterface(), nullptr);
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 1200);
  EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 4682);
}

// What a screen reader reads of the status line and of the result: the platform is told of each
// change (offscreen, Qt has no platform accessibility to tell, so what is read is checked).
TEST_F(MainFormTest, TheStatusLineAndTheResultReadAsTheyChange) {
  const auto form = MakeForm();
  ShowAndWait(*form);
  ToUpdatePage(*form);
  QAccessibleInterface* status =
      QAccessible::queryAccessibleInterface(Child(*form, "LabelUpdateInfo"));
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  form->Model().SetUpdateInfo("Suchen der Travonix...");
  EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Suchen der Travonix..."));

  PassFails(*form);
  QAccessibleInterface* failure = QAccessible::queryAccessibleInterface(Child(*form, "LabelFail"));
  EXPECT_EQ(failure->role(), QAccessible::Notification);
  EXPECT_FALSE(failure->state().invisible);
  EXPECT_EQ(failure->text(QAccessible::Name), QStringLiteral("Die Travonix antwortet nicht."));
  // Which station it was and where it stands, as the tooltip says it.
  EXPECT_EQ(failure->text(QAccessible::Description),
            QStringLiteral("Travonix 0000012A: Die Travonix antwortet nicht."));
  // After a failure the focus is on the restart button, so a user who cannot see the page lands on
  // the next sensible step.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(Btn(*form, "BitBtnReStart"))->state().focused);

  // Success can be reached just from a running pass, so a second one is started from the
  // connection page.
  Click(*form, "BitBtnReStart");
  Click(*form, "BitBtnNext");
  PassSucceeds(*form);
  QAccessibleInterface* success =
      QAccessible::queryAccessibleInterface(Child(*form, "LabelSuccess"));
  EXPECT_EQ(success->role(), QAccessible::Notification);
  EXPECT_FALSE(success->state().invisible);
  EXPECT_TRUE(success->text(QAccessible::Name).startsWith(QStringLiteral("Gratulation!")));
}

// Asked to close during a pass, the wizard says why not in its message box; the pass goes on
// behind it and ends, and the box goes with the pass: it does not stand over the result page.
TEST_F(MainFormTest, TheRefusalToCloseDuringAPassIsTakenDownWhenThePassEnds) {
  BackendCommandLine line = ParseBackendCommandLine({"--sim", "--sim-timing", "instant"}, nullptr,
                                                    sim::TimingProfile::Instant());
  ASSERT_EQ(line.error, "");
  std::string error;
  BackendChoice::Problem problem;
  auto backend = BackendChoice::Install(line, error, problem);
  ASSERT_NE(backend, nullptr) << error;
  QtDispatcher dispatcher;
  platform::SetSyncDispatcher(&dispatcher);
  {
    // Also built without MakeForm, for the real box, but with a real update thread. The box's own
    // event loop has to serve the thread's calls while close() waits, or the pass could not come
    // to its end.
    TMainForm form([](TWizardModel& model) { TUpdateThread::Run(model); }, &settings_);
    ShowAndWait(form);
    QString shown;
    bool outlived = false;
    QTimer poll;
    // Notes the text while the box is up. If the box is still there on another page than the
    // update page, the timer records that and accepts it, so a box that is not taken down fails
    // the test instead of blocking it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      shown = box->text();
      // Past the update page the box has no reason to stand; one that does is the fault.
      if (form.Model().ActivePage() != TPage::Update) {
        outlived = true;
        box->accept();
      }
    });
    poll.start(1);
    ToUpdatePage(form);
    // Returns when the box is gone. The timer does not touch the box on the update page, so there
    // it is the end of the pass that lets this call come back, and the success page is expected
    // right after it.
    EXPECT_FALSE(form.close());
    poll.stop();
    EXPECT_EQ(shown, QString::fromUtf8(kCloseRefused).replace('\r', '\n'));
    EXPECT_FALSE(outlived);
    EXPECT_EQ(PageName(form), "TabSheetSuccess") << Text(form, "LabelFail").toStdString();
    for (QWidget* window : QApplication::topLevelWidgets())
      EXPECT_FALSE(qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible());
    // The result page can appear shortly before the thread itself has finished, so its end is
    // awaited before the form is closed and the back-end removed.
    EXPECT_TRUE(QTest::qWaitFor([] { return !TUpdateThread::AnyRunning(); }, 60000));
    EXPECT_TRUE(form.close());
  }
  platform::SetSyncDispatcher(nullptr);
  backend.reset();
  platform::InstallHidBackend(nullptr);
  platform::SetSleepScale(1.0);
}

// A thread whose Execute runs a function; for Synchronize from a worker.
class Worker : public platform::TThread {
 public:
  // Created suspended: the thread runs from Start on, once the object is complete and Execute can
  // reach its function.
  explicit Worker(std::function<void()> body) : TThread(true), fBody(std::move(body)) {}
  // Waits here because Execute uses fBody, a member that is destroyed right after this body, and
  // because the functions given to it refer to local variables of the test.
  ~Worker() override { WaitFor(); }
  using TThread::Synchronize;

 protected:
  void Execute() override { fBody(); }

 private:
  std::function<void()> fBody;
};

class QtDispatcherTest : public ::testing::Test {
 protected:
  // Members are initialized before this body runs, so the dispatcher is complete when it is
  // registered. The destructor withdraws it before the member goes, so no pointer to a dead
  // dispatcher stays behind.
  QtDispatcherTest() { platform::SetSyncDispatcher(&dispatcher_); }
  ~QtDispatcherTest() override { platform::SetSyncDispatcher(nullptr); }

  QtDispatcher dispatcher_;
  // Taken on the thread that runs the tests, which is also the one that created the QApplication.
  const std::thread::id gui_ = std::this_thread::get_id();
};

TEST_F(QtDispatcherTest, TheEventLoopRunsAWorkersCallsAndItsErrorsGoBackToTheWorker) {
  QEventLoop loop;
  std::thread::id ranOn;
  bool workerIsUi = true;
  std::string error;
  // The first call shows on which thread a handed-over function runs. The second throws on the GUI
  // thread, and the exception has to come out of Synchronize on this thread, where it can be
  // caught, and not end the event loop.
  Worker worker([&] {
    workerIsUi = dispatcher_.IsUiThread();
    Worker::Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      Worker::Synchronize([] { throw std::runtime_error("kaputt"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Posted to the loop's own thread instead of called from here. The worker's earlier calls had
    // to be served by the loop, so it is certain to be running when this arrives.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  // Only keeps a broken dispatcher from hanging the test run.
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  // May safely come before exec: the worker's first Synchronize waits until the loop begins to
  // serve it.
  worker.Start();
  loop.exec();
  // The variables written by the worker are read after this line. Waiting for its end makes those
  // writes visible and keeps the two threads from touching them at once.
  worker.WaitFor();
  EXPECT_TRUE(dispatcher_.IsUiThread());
  EXPECT_FALSE(workerIsUi);
  EXPECT_EQ(ranOn, gui_);
  EXPECT_EQ(error, "kaputt");
}

// No event loop runs here. If WaitFor merely blocked, the GUI thread would wait for the worker and
// the worker for the GUI thread for good, so WaitFor has to carry out the calls itself. The vector
// needs no lock, as the three entries are added on the GUI thread.
TEST_F(QtDispatcherTest, WaitForOnTheGuiThreadServesTheWorkersCalls) {
  std::vector<std::thread::id> ranOn;
  Worker worker([&] {
    for (int i = 0; i < 3; ++i)
      Worker::Synchronize([&] { ranOn.push_back(std::this_thread::get_id()); });
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, gui_));
}

}  // namespace
}  // namespace tvx::app
