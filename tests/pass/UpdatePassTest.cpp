// The update pass against simulated stations, through the real transport, with a form that
// records what the pass shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <utility>

#include "SimStations.h"
#include "container/Container.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/Faults.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::pass {
namespace {

constexpr char kNotFound[] = "Es wurde(n) keine Travonix gefunden!";
constexpr char kBootloaderFailure[] =
    "Fehler beim Starten des Bootloaders! Stecken Sie die Stromversorgung der Travonix ab, "
    "drücken Sie den Taster und stellen Sie bei gedrücktem Taster die Stromversorgung wieder "
    "her! Wiederholen Sie anschließend den Vorgang!";

// A form that keeps what the pass shows, and serves the pass's calls on the test's thread.
class RecordingForm : public TUpdateForm {
 public:
  RecordingForm() {
    fSearch.SetVendorID(0x16D0);
    fSearch.SetProductID(0x0B47);
    fSearch.SetSyncDataReceived(false);
  }

  // Runs one pass to its result page.
  void RunPass() {
    platform::QueueDispatcher dispatcher;
    platform::SetSyncDispatcher(&dispatcher);
    page = TPage::Update;
    TUpdateThread::Run(*this);
    while (page == TPage::Update)
      dispatcher.WaitAndProcess(50);
    platform::SetSyncDispatcher(nullptr);
  }

  usb::THidUsb& SearchUSB() override { return fSearch; }
  container::TStringContainer& FW_Travonix() override { return fFirmware; }
  bool UpdateSameVersion() const override {
    if (throwOnCheckBox) throw std::runtime_error("Kontrollkästchen");
    return updateSameVersion;
  }
  void SetUpdateInfo(const std::string& text) override { messages.push_back(text); }
  void SetProgressVisible(bool visible) override { progressVisible = visible; }
  void SetProgressRange(int min, int max) override { range = {min, max}; }
  void SetProgressPosition(int position) override { progress.push_back(position); }
  void SetFailText(const std::string& text, const std::string& detail) override {
    failText = text;
    failDetail = detail;
  }
  void ShowPage(TPage p) override {
    if (p != TPage::Update && onResult) onResult();
    page = p;
  }
  void SetButtonEnabled(TButton, bool) override {}
  void SetButtonVisible(TButton b, bool visible) override {
    if (b == TButton::ReStart) reStartVisible = visible;
  }
  void SetButtonDefault(TButton, bool) override {}
  void FocusButton(TButton) override {}
  void Repaint() override {}

  bool HasMessageStartingWith(const std::string& start) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.rfind(start, 0) == 0; });
  }

  bool updateSameVersion = false;
  bool throwOnCheckBox = false;
  std::function<void()> onResult;  // as the result page comes
  std::vector<std::string> messages;
  std::vector<int> progress;
  std::pair<int, int> range{-1, -1};
  bool progressVisible = false;
  bool reStartVisible = false;
  std::string failText;    // LabelFail
  std::string failDetail;  // its tooltip
  TPage page = TPage::Connection;

 private:
  usb::THidUsb fSearch;
  container::TStringContainer fFirmware;
};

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

  sim::SimBus* Start(int stations, const std::vector<sim::Fault>& faults = {},
                     bool deadPath = false) {
    sim::SimOptions options;
    options.stations = stations;
    options.faults = faults;
    return InstallStations(scoped, options, deadPath);
  }

  static void SetFirmware(sim::SimBus* bus, int station, uint32_t version, bool valid) {
    bus->WithState(station, [&](sim::StationState& s) {
      s.firmwareVersion = version;
      s.firmwareValid = valid;
    });
  }

  // A fresh form for each pass of a table.
  RecordingForm& NewForm() {
    holder = std::make_unique<RecordingForm>();
    return *holder;
  }

  std::unique_ptr<RecordingForm> holder = std::make_unique<RecordingForm>();
  RecordingForm& form = *holder;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
};

TEST_F(UpdatePassTest, NoStationEndsOnTheFailurePage) {
  Start(0);
  form.RunPass();
  EXPECT_EQ(form.messages, std::vector<std::string>{"Suchen der Travonix..."});
  EXPECT_EQ(form.page, TPage::Fail);
  EXPECT_EQ(form.failText, kNotFound);
  EXPECT_TRUE(form.reStartVisible);
}

TEST_F(UpdatePassTest, AnOutdatedStationIsResetWrittenVerifiedAndRestarted) {
  sim::SimBus* bus = Start(1);
  form.RunPass();
  ASSERT_EQ(form.page, TPage::Success) << form.failText;
  EXPECT_EQ(form.messages, (std::vector<std::string>{
                               "Suchen der Travonix...", "Es wurden 1 Travonix gefunden.",
                               "Starten des Bootloaders...",
                               "Aktualisieren der Travonix (1/1) mit der Seriennummer 298"}));
  EXPECT_EQ(FirmwareOf(bus, 0), 0x010Au);
  // The bar starts empty, rises through the download to 50 and through the verification to
  // 100, never back: a form that showed an earlier pass's full bar starts again from nothing.
  ASSERT_FALSE(form.progress.empty());
  EXPECT_EQ(form.range, std::make_pair(0, 100));
  EXPECT_EQ(form.progress.front(), 0);
  EXPECT_TRUE(std::is_sorted(form.progress.begin(), form.progress.end()));
  EXPECT_EQ(form.progress.back(), 100);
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
  EXPECT_TRUE(form.HasMessageStartingWith("Es wurden 1 Travonix gefunden."));
  EXPECT_EQ(form.page, TPage::Fail);
  // The page says why; which path it was is told beside it.
  const std::string why = "Die Travonix lässt sich nicht öffnen: ";
  EXPECT_EQ(form.failText.rfind(why, 0), 0u) << form.failText;
  EXPECT_EQ(form.failDetail, unopened + form.failText.substr(why.size()));
  // Alone: not "none found", but what was found and why it could not be used.
  Start(0, {}, true);
  RecordingForm& alone = NewForm();
  alone.RunPass();
  EXPECT_EQ(alone.page, TPage::Fail);
  EXPECT_EQ(alone.failText.rfind(why, 0), 0u) << alone.failText;
  EXPECT_EQ(alone.failDetail, "Es wurde(n) 1 Travonix gefunden, doch keine ließ sich öffnen.\n" +
                                  unopened + alone.failText.substr(why.size()));
}

TEST_F(UpdatePassTest, TheStationsAreLetGoBeforeTheResultShows) {
  // The owner may start another program as soon as the result is on the screen.
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) /
      ("tvx-pass-let-go-" + std::to_string(std::random_device()()));
  sim::SimOptions options;
  options.stations = 2;
  options.stateDir = folder;
  InstallStations(scoped, options);
  std::map<int, bool> free;
  form.onResult = [&] {
    std::string error;
    const auto other = sim::SimBus::Create(options, error);
    ASSERT_TRUE(other) << error;
    for (int i = 0; i < 2; ++i)
      free[i] = other->Open(other->Path(i), platform::PipeAccess::kControl, error) != nullptr;
  };
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Success) << form.failText;
  EXPECT_EQ(free, (std::map<int, bool>{{0, true}, {1, true}}));
  scoped.reset();
  std::filesystem::remove_all(folder);
}

TEST_F(UpdatePassTest, WhetherAStationIsDue) {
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
    const uint32_t before = bus->Exchanges(0);
    pass.RunPass();
    EXPECT_EQ(pass.page, TPage::Success) << pass.failText;
    EXPECT_EQ(bus->Exchanges(0) - before > 100, c.written);
    if (!c.written) {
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
      EXPECT_FALSE(s.inBootloader);
      EXPECT_TRUE(s.firmwareValid);
    });
  }
}

TEST_F(UpdatePassTest, TwoStationsUpToDateGetTwoMessages) {
  sim::SimBus* bus = Start(2);
  SetFirmware(bus, 0, 0x010A, true);
  SetFirmware(bus, 1, 0x010B, true);
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Success);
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
  writesNothing.station = 1;
  sim::SimBus* bus = Start(2, {writesNothing});
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Fail);
  EXPECT_EQ(form.failText.rfind("Fehler beim Schreiben auf Sektor 8 (Adresse=0x", 0), 0u)
      << form.failText;
  // Beside it, the failure names the station and says where it stands.
  EXPECT_EQ(form.failDetail.rfind("Travonix 0000012A: " + form.failText + "\n", 0), 0u)
      << form.failDetail;
  EXPECT_NE(form.failDetail.find("\nDie Travonix ist im Bootloader ohne gültige Firmware."),
            std::string::npos)
      << form.failDetail;
  // The second station was identified during the search, and nothing more.
  EXPECT_EQ(bus->Exchanges(1), 1u);
  EXPECT_FALSE(form.progressVisible);
}

// The failure page says what failed, in the words of the step that failed; its tooltip adds
// which station it was and where it stands. While a station is put back, the status line says
// so instead of standing still.
TEST_F(UpdatePassTest, AFailureSaysWhatFailedAndApartFromItWhereTheStationStands) {
  const std::string puttingBack = "Die Travonix wird in einen sicheren Zustand gebracht...";
  struct Case {
    const char* what;
    const char* fault;  // as --sim-fault takes it
    std::string failText;
    bool whole;    // failText is the label's whole text, not only its start
    bool putBack;  // the station had to be put back, and its state is noted
  } cases[] = {
      {"reset refused", "refuse@0x02", "Unbekannter Fehler (Valid!=1)!", true, false},
      // Far beyond the pass's wait however slowly a busy machine makes it go.
      {"back too late", "comeback=60000", kBootloaderFailure, true, true},
      {"pulled out during the download", "vanish@0xFB#20", "Fehler beim Schreiben auf Sektor",
       false, true},
      {"finishing refused", "refuse@0xFD",
       "Die Travonix hat die geschriebene Firmware nicht angenommen!", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto faults = sim::ParseFaultSpec(c.fault, error);
    ASSERT_TRUE(faults) << error;
    Start(1, *faults);
    RecordingForm& pass = NewForm();
    pass.RunPass();
    EXPECT_EQ(pass.page, TPage::Fail);
    if (c.whole) {
      EXPECT_EQ(pass.failText, c.failText);
    } else {
      EXPECT_EQ(pass.failText.rfind(c.failText, 0), 0u) << pass.failText;
    }
    const std::string named = "Travonix 0000012A: " + pass.failText;
    ASSERT_EQ(pass.failDetail.rfind(named, 0), 0u) << pass.failDetail;
    const std::string note = pass.failDetail.substr(named.size());
    EXPECT_EQ(note.empty(), !c.putBack) << note;
    if (c.putBack) {
      EXPECT_EQ(note.rfind("\nDie ", 0), 0u) << note;
    }
    // Said while it happens: the last status before the failure page.
    EXPECT_EQ(pass.messages.back() == puttingBack, c.putBack) << pass.messages.back();
  }
}

TEST_F(UpdatePassTest, AnUnexpectedErrorStillEndsOnTheFailurePage) {
  Start(1);
  form.throwOnCheckBox = true;
  form.RunPass();
  EXPECT_EQ(form.page, TPage::Fail);
  EXPECT_EQ(form.failText, "Unerwarteter Fehler bei der Aktualisierung: Kontrollkästchen");
}

// The console's bar covers the firmware's data bytes, all of them.
TEST(FirmwareDataBytes, CountsTheDataOfEveryRecord) {
  container::TStringContainer lines;
  lines.AddLine(":10000000" + std::string(32, '0') + "F0");
  lines.AddLine(":10001000" + std::string(32, '0') + "E0");
  lines.AddLine(":00000001FF");
  EXPECT_EQ(FirmwareDataBytes(lines), 32.0);
}

TEST(ProgressPercent, DownloadFillsTheFirstHalfAndHalvesGoToEven) {
  struct Case {
    int position, max, step, percent;
  } cases[] = {{50000, 200000, 0, 12}, {50000, 200000, 1, 62},   {200000, 200000, 0, 50},
               {0, 200000, 1, 50},     {200000, 200000, 1, 100}, {5, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressPercent(c.position, c.max, c.step), c.percent) << c.position << " " << c.step;
  }
}

// The bar rounds alike whatever rounding the calling thread chose, and leaves that as it was.
TEST(ProgressPercent, RoundsTheSameUnderTheCallersRoundingModeAndKeepsIt) {
  struct Case {
    int mode, position, percent;
  } cases[] = {
      {FE_UPWARD, 1, 0},   {FE_UPWARD, 2, 0},   {FE_UPWARD, 6, 2},
      {FE_DOWNWARD, 3, 1}, {FE_DOWNWARD, 6, 2}, {FE_TOWARDZERO, 6, 2},
  };
  const int before = std::fegetround();
  for (const auto& c : cases) {
    ASSERT_EQ(std::fesetround(c.mode), 0);
    const int percent = ProgressPercent(c.position, 200, 0);
    const int after = std::fegetround();
    std::fesetround(before);
    EXPECT_EQ(percent, c.percent) << c.mode << " " << c.position;
    EXPECT_EQ(after, c.mode);
  }
}

}  // namespace
}  // namespace tvx::pass
