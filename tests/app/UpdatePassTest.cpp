// The update pass against simulated stations, through the real transport, with a form that
// records what the pass shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "SimStations.h"
#include "app/UpdateThread.h"
#include "container/Container.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::app {
namespace {

// Compared as the whole text, since there is no station to name before it.
constexpr char kNotFound[] = "Es wurde(n) keine Travonix gefunden!";
// The pass puts the station's hexadecimal serial number before this text, so the test adds that
// prefix itself.
constexpr char kBootloaderFailure[] =
    "Fehler beim Starten des Bootloaders! Stecken Sie die Stromversorgung der Travonix ab, "
    "drücken Sie den Taster und stellen Sie bei gedrücktem Taster die Stromversorgung wieder "
    "her! Wiederholen Sie anschließend den Vorgang!";

// A form that keeps what the pass shows, and serves the pass's calls on the test's thread.
class RecordingForm : public TUpdateForm {
 public:
  // The ids are the ones BackendWithADeadPath gives its extra entry, so the search takes that path
  // for a station as well.
  RecordingForm() {
    fSearch.SetVendorID(0x16D0);
    fSearch.SetProductID(0x0B47);
    fSearch.SetSyncDataReceived(false);
  }

  // Runs one pass to its result page.
  void RunPass() {
    // The dispatcher must be installed before the pass starts, because the pass's calls into the
    // form are queued there and run by the loop below.
    platform::QueueDispatcher dispatcher;
    platform::SetSyncDispatcher(&dispatcher);
    // The loop runs only while the page is Update. A new form starts on Connection, so without
    // this line the loop would end at once.
    page = TPage::Update;
    TUpdateThread::Run(*this);
    // Any page other than Update ends the wait. The pass thread may still be running then, which
    // is why the fixture waits for it in TearDown.
    while (page == TPage::Update)
      dispatcher.WaitAndProcess(50);
    // The dispatcher is a local variable, so the global pointer to it is cleared before it goes
    // out of scope.
    platform::SetSyncDispatcher(nullptr);
  }

  usb::THidUsb& SearchUSB() override { return fSearch; }
  container::TStringContainer& FW_Travonix() override { return fFirmware; }
  // The throw stands for an error the pass does not expect; it strikes when the pass asks for the
  // check box.
  bool UpdateSameVersion() const override {
    if (throwOnCheckBox) throw std::runtime_error("Kontrollkästchen");
    return updateSameVersion;
  }
  void SetUpdateInfo(const std::string& text) override { messages.push_back(text); }
  void SetProgressVisible(bool visible) override { progressVisible = visible; }
  // The range is dropped, so the progress values the tests compare are the raw positions the pass
  // sends.
  void SetProgressRange(int, int) override {}
  void SetProgressPosition(int position) override { progress.push_back(position); }
  void SetFailText(const std::string& text) override { failText = text; }
  void ShowPage(TPage p) override { page = p; }
  void SetButtonEnabled(TButton, bool) override {}
  // Only the restart button is tracked; calls for other buttons leave no trace in the form.
  void SetButtonVisible(TButton b, bool visible) override {
    if (b == TButton::ReStart) reStartVisible = visible;
  }
  void SetButtonDefault(TButton, bool) override {}
  void FocusButton(TButton) override {}
  void Repaint() override {}

  bool HasMessageStartingWith(const std::string& start) const {
    // rfind with position 0 can match only at the start of the message, so this is a prefix test
    // that does not search the rest.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(start, 0) == 0; });
  }

  bool updateSameVersion = false;
  bool throwOnCheckBox = false;
  std::vector<std::string> messages;
  std::vector<int> progress;
  bool progressVisible = false;
  bool reStartVisible = false;
  std::string failText;
  TPage page = TPage::Connection;

 private:
  usb::THidUsb fSearch;
  container::TStringContainer fFirmware;
};

// Each test gets a form at once but no bus: Start must install the stations before a pass runs.
// The sleep scale is global to the process, so the suite sets it once and puts it back at its end.
class UpdatePassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    // The pass's pauses keep their order, at a hundredth of their length.
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }
  // A pass that has shown its result may still be closing its stations on the bus.
  void TearDown() override { TUpdateThread::WaitUntilNoneRunning(); }

  // Installs a fresh bus, so states, faults and exchange counts start anew. Tests that call this
  // again use the newly returned pointer and leave the earlier one alone.
  sim::SimBus* Start(int stations, const std::vector<sim::Fault>& faults = {},
                     bool deadPath = false) {
    sim::SimOptions options;
    options.stations = stations;
    options.faults = faults;
    return InstallStations(scoped, options, deadPath);
  }

  // Changes the simulated station directly, so it has to be called before RunPass for the search
  // to meet this state.
  static void SetFirmware(sim::SimBus* bus, int station, uint32_t version, bool valid) {
    bus->WithState(station, [&](sim::StationState& s) {
      s.firmwareVersion = version;
      s.firmwareValid = valid;
    });
  }

  // A fresh form for each pass of a table.
  RecordingForm& NewForm() {
    // Replacing the holder destroys the previous form, and the reference named form then refers to
    // a dead object. After this call a test may use only the returned reference.
    holder = std::make_unique<RecordingForm>();
    return *holder;
  }

  // Must stay declared before form, which is bound to the object held here when the fixture is
  // built.
  std::unique_ptr<RecordingForm> holder = std::make_unique<RecordingForm>();
  RecordingForm& form = *holder;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
};

TEST_F(UpdatePassTest, NoStationEndsOnTheFailurePage) {
  Start(0);
  form.RunPass();
  // Comparing the whole list also proves that no message about found stations was shown.
  EXPECT_EQ(form.messages, std::vector<std::string>{"Suchen der Travonix..."});
  EXPECT_EQ(form.page, TPage::Fail);
  EXPECT_EQ(form.failText, kNotFound);
  EXPECT_TRUE(form.reStartVisible);
}

TEST_F(UpdatePassTest, AnOutdatedStationIsResetWrittenVerifiedAndRestarted) {
  sim::SimBus* bus = Start(1);
  form.RunPass();
  ASSERT_EQ(form.page, TPage::Success) << form.failText;
  // The serial number is shown in decimal here: the station's text 0000012A is 1*256 + 2*16 + 10 =
  // 298. Failure texts show the hexadecimal form instead.
  EXPECT_EQ(form.messages, (std::vector<std::string>{
                               "Suchen der Travonix...", "Es wurden 1 Travonix gefunden.",
                               "Starten des Bootloaders...",
                               "Aktualisieren der Travonix (1/1) mit der Seriennummer 298"}));
  EXPECT_EQ(FirmwareOf(bus, 0), 0x010Au);
  // The bar rises through the download to 50 and through the verification to 100, never back.
  ASSERT_FALSE(form.progress.empty());
  // Equal neighbours count as sorted, so a repeated position is fine and only a step back fails.
  EXPECT_TRUE(std::is_sorted(form.progress.begin(), form.progress.end()));
  EXPECT_EQ(form.progress.back(), 100);
  // The exact value 50 must appear: it is both the end of the download and the start of the
  // verification.
  EXPECT_TRUE(std::find(form.progress.begin(), form.progress.end(), 50) != form.progress.end());
  EXPECT_FALSE(form.progressVisible);
  // Success means it is back, in its new application.
  EXPECT_TRUE(bus->Present(0));
  bus->WithState(0, [&](sim::StationState& s) { EXPECT_FALSE(s.inBootloader); });
}

TEST_F(UpdatePassTest, AStationThatIsSeenButCannotBeOpenedIsAFailureThatSaysWhy) {
  const std::string unopened =
      "Die Travonix an hid#vid_16d0&pid_0b47#usb-9-9:1.0 lässt sich nicht öffnen: ";
  // Beside a station that can be opened: that one is updated, the other one not forgotten.
  sim::SimBus* bus = Start(1, {}, true);
  form.RunPass();
  EXPECT_EQ(FirmwareOf(bus, 0), 0x010Au);
  // Two paths match, yet the message counts 1: the path that could not be opened is left out of
  // this number.
  EXPECT_TRUE(form.HasMessageStartingWith("Es wurden 1 Travonix gefunden."));
  EXPECT_EQ(form.page, TPage::Fail);
  // Only the beginning is compared, because the reason for the failed opening follows it.
  EXPECT_EQ(form.failText.rfind(unopened, 0), 0u) << form.failText;
  // Alone: not "none found", but what was found and why it could not be used.
  Start(0, {}, true);
  RecordingForm& alone = NewForm();
  alone.RunPass();
  EXPECT_EQ(alone.page, TPage::Fail);
  // With nothing opened the count does include the dead path, and the line about that path follows
  // after the line break.
  EXPECT_EQ(alone.failText.rfind(
                "Es wurde(n) 1 Travonix gefunden, doch keine ließ sich öffnen.\n" + unopened, 0),
            0u)
      << alone.failText;
}

TEST_F(UpdatePassTest, WhetherAStationIsDue) {
  // The first four values describe the station and the form before the pass; written is what the
  // pass should decide. For example, 0x0200 is above the carried 0x010A but is written when not
  // valid, while a valid 0x0200 in the bootloader is only started.
  struct Case {
    const char* what;
    uint32_t version;
    bool valid;
    bool checkBox;
    bool inBootloader;
    bool written;
  } cases[] = {
      {"up to date", 0x010A, true, false, false, false},
      {"up to date, check box set", 0x010A, true, true, false, true},
      {"newer but not valid", 0x0200, false, false, false, true},
      {"already in its bootloader", 0x0100, false, false, true, true},
      {"in its bootloader with the carried version", 0x010A, true, false, true, true},
      // Started, not overwritten: the check box alone overwrites a newer firmware.
      {"in its bootloader with a newer version", 0x0200, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimBus* bus = Start(1);
    SetFirmware(bus, 0, c.version, c.valid);
    bus->WithState(0, [&](sim::StationState& s) { s.inBootloader = c.inBootloader; });
    RecordingForm& pass = NewForm();
    pass.updateSameVersion = c.checkBox;
    // Taken before the pass so that only the pass's own exchanges count. More than 100 of them
    // tells a written station from one that was merely identified or started.
    const uint32_t before = bus->Exchanges(0);
    pass.RunPass();
    EXPECT_EQ(pass.page, TPage::Success) << pass.failText;
    EXPECT_EQ(bus->Exchanges(0) - before > 100, c.written);
    if (!c.written) {
      // With a single station, its message that no update is needed is the last one shown.
      EXPECT_EQ(pass.messages.back(),
                "Die Aktualisierung der Travonix (1/1) mit der Seriennummer 298 ist nicht "
                "erforderlich bzw. nicht möglich. Die Software ist auf dem neuesten Stand bzw. "
                "neuer als die verfügbare!");
    }
    // A station in its bootloader is written without a reset.
    EXPECT_EQ(pass.HasMessageStartingWith("Aktualisieren der Travonix"),
              c.written && !c.inBootloader);
    // Every station runs its application afterwards, the one it had unless it was written.
    bus->WithState(0, [&](sim::StationState& s) {
      // Checked for the rows without a write too: a station found in its bootloader must have been
      // started by the pass.
      EXPECT_FALSE(s.inBootloader);
      EXPECT_TRUE(s.firmwareValid);
    });
  }
}

TEST_F(UpdatePassTest, TwoStationsUpToDateGetTwoMessages) {
  sim::SimBus* bus = Start(2);
  SetFirmware(bus, 0, 0x010A, true);
  // One version above the carried one, so the two stations cover both equal and newer.
  SetFirmware(bus, 1, 0x010B, true);
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Success);
  // The space at the end closes the number, so 298 cannot match the start of a longer one.
  EXPECT_TRUE(form.HasMessageStartingWith(
      "Die Aktualisierung der Travonix (1/2) mit der Seriennummer 298 "));
  EXPECT_TRUE(form.HasMessageStartingWith(
      "Die Aktualisierung der Travonix (2/2) mit der Seriennummer 299 "));
}

TEST_F(UpdatePassTest, TheFirstFailureEndsThePassAndLeavesTheOthersAlone) {
  sim::Fault writesNothing;
  writesNothing.kind = sim::FaultKind::kShortWrite;
  writesNothing.value = 0;
  writesNothing.header = 0xFB;
  // Faults count stations from one, while Exchanges and WithState count from zero. The value 1
  // therefore hits the station with serial 0000012A, which is index 0.
  writesNothing.station = 1;
  sim::SimBus* bus = Start(2, {writesNothing});
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Fail);
  // The failure names the station, and says where it stands.
  EXPECT_EQ(
      form.failText.rfind("Travonix 0000012A: Fehler beim Schreiben auf Sektor 8 (Adresse=0x", 0),
      0u)
      << form.failText;
  EXPECT_NE(form.failText.find("\nDie Travonix ist im Bootloader ohne gültige Firmware."),
            std::string::npos)
      << form.failText;
  // The second station was identified during the search, and nothing more.
  EXPECT_EQ(bus->Exchanges(1), 1u);
  // The bar has to be hidden on the way out through a failure as well, not just after a success.
  EXPECT_FALSE(form.progressVisible);
}

TEST_F(UpdatePassTest, StationsThatDoNotComeBackOrVanishEndOnTheFailurePage) {
  struct Case {
    const char* what;
    // Each fault is built by a lambda called on the spot, which sets only the fields that matter
    // and leaves the others at their defaults.
    sim::Fault fault;
    std::string failStart;
  } cases[] = {
      {"back too late",
       [] {
         sim::Fault f;
         f.kind = sim::FaultKind::kComebackAfter;
         f.value = 3000;
         return f;
       }(),
       kBootloaderFailure},
      {"pulled out during the download",
       [] {
         sim::Fault f;
         f.kind = sim::FaultKind::kVanish;
         f.header = 0xFB;  // at the 20th write, well into the download
         f.skip = 19;
         return f;
       }(),
       "Fehler beim Schreiben auf Sektor"},
      {"finishing refused",
       [] {
         sim::Fault f;
         f.kind = sim::FaultKind::kRefuse;
         f.header = 0xFD;
         return f;
       }(),
       "Die Travonix hat die geschriebene Firmware nicht angenommen!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bus for each row keeps one row's fault from reaching the next.
    Start(1, {c.fault});
    RecordingForm& pass = NewForm();
    pass.RunPass();
    EXPECT_EQ(pass.page, TPage::Fail);
    EXPECT_EQ(pass.failText.rfind("Travonix 0000012A: " + c.failStart, 0), 0u) << pass.failText;
  }
}

TEST_F(UpdatePassTest, AnUnexpectedErrorStillEndsOnTheFailurePage) {
  Start(1);
  form.throwOnCheckBox = true;
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Fail);
  // The text after the colon is the exception's own message. No serial number stands before it,
  // unlike the failures tied to a station.
  EXPECT_EQ(form.failText, "Unerwarteter Fehler bei der Aktualisierung: Kontrollkästchen");
}

TEST(SerialNumberOf, HexTextOfOneToEightDigits) {
  struct Case {
    const char* text;
    // FFFFFFFF fills all 32 bits and so reads as -1 in a signed number. Empty text, nine digits, a
    // foreign character, a $ prefix or a leading space give 0.
    int number;
  } cases[] = {{"0000012A", 298}, {"12a", 298}, {"FFFFFFFF", -1}, {"", 0},
               {"123456789", 0},  {"12G4", 0},  {"$12", 0},       {" 12", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SerialNumberOf(c.text), c.number) << c.text;
}

TEST(ProgressPercent, DownloadFillsTheFirstHalfAndHalvesGoToEven) {
  struct Case {
    // Step 0 is the download and step 1 the verification, which adds 50. A quarter of 200000 is
    // 12.5 of the 50 points: it gives 12, and 62.5 gives 62, where rounding halves up would give
    // 13 and 63. A maximum of 0 gives 0 rather than a division by zero.
    int position, max, step, percent;
  } cases[] = {{50000, 200000, 0, 12}, {50000, 200000, 1, 62},   {200000, 200000, 0, 50},
               {0, 200000, 1, 50},     {200000, 200000, 1, 100}, {5, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.position, c.max, c.step), c.percent) << c.position << " " << c.step;
  }
}

}  // namespace
}  // namespace tvx::app
