// Every station at once against simulated stations, through the real transport, with a view
// that records what each station's thread reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "SimStations.h"
#include "firmware/CarriedFirmware.h"
#include "pass/ParallelPass.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"

namespace tvx::pass {
namespace {

// Called from every station's thread at once: one lock around all of it.
class RecordingStations final : public TStationsView {
 public:
  void PassStatus(const std::string& text) override {
    std::lock_guard lock(mutex);
    passLines.push_back(text);
  }
  void Found(const std::vector<std::string>& stations, double) override {
    std::lock_guard lock(mutex);
    names = stations;
  }
  void Status(size_t station, const std::string& text) override {
    std::lock_guard lock(mutex);
    statuses[station].push_back(text);
  }
  void Phase(size_t station, TJobPhase phase) override {
    std::lock_guard lock(mutex);
    phases[station].push_back(phase);
  }
  void Progress(size_t station, int percent) override {
    std::lock_guard lock(mutex);
    progress[station].push_back(percent);
  }
  void Outcome(size_t station, const TStationOutcome& outcome) override {
    std::lock_guard lock(mutex);
    outcomes[station].push_back(outcome.kind);
  }

  std::mutex mutex;
  std::vector<std::string> passLines;
  std::vector<std::string> names;
  std::map<size_t, std::vector<std::string>> statuses;
  std::map<size_t, std::vector<TJobPhase>> phases;
  std::map<size_t, std::vector<int>> progress;
  std::map<size_t, std::vector<TStationOutcome::Kind>> outcomes;
};

class ParallelPassTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }

  sim::SimBus* Start(int stations, const std::string& faults, bool deadPath,
                     bool deadPathLeaves = false) {
    sim::SimOptions options;
    options.stations = stations;
    std::string error;
    if (!faults.empty()) {
      const auto parsed = sim::ParseFaultSpec(faults, error);
      EXPECT_TRUE(parsed) << error;
      options.faults = parsed.value_or(std::vector<sim::Fault>{});
    }
    return InstallStations(scoped, options, deadPath, deadPathLeaves);
  }

  std::unique_ptr<testing::ScopedHidBackend> scoped;
};

TEST_F(ParallelPassTest, EachStationGoesItsOwnWayAndEndsWithItsOwnOutcome) {
  // A path that cannot be opened, a station that vanishes while it is written, and two that
  // are fine.
  sim::SimBus* bus = Start(3, "2:vanish@0xFB#40", true);
  RecordingStations view;
  const TParallelResult result = RunParallelPass(false, {}, view);

  using Kind = TStationOutcome::Kind;
  ASSERT_EQ(view.names, (std::vector<std::string>{BackendWithADeadPath::kDeadPath, "0000012A",
                                                  "0000012B", "0000012C"}));
  EXPECT_EQ(view.passLines,
            (std::vector<std::string>{"Suchen der Travonix...", "Es wurden 3 Travonix gefunden."}));
  const std::vector<Kind> kinds = {Kind::kNotOpened, Kind::kUpdated, Kind::kFailed, Kind::kUpdated};
  ASSERT_EQ(result.Outcomes.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(view.names[i]);
    EXPECT_EQ(result.Outcomes[i].kind, kinds[i]);
    EXPECT_EQ(result.Outcomes[i].station, view.names[i]);
    // Told once, to the station it belongs to.
    EXPECT_EQ(view.outcomes[i], std::vector<Kind>{kinds[i]});
    // A station's bar never goes back.
    EXPECT_TRUE(std::is_sorted(view.progress[i].begin(), view.progress[i].end()));
  }
  // The pass's messages, numbered among the stations that opened.
  EXPECT_EQ(view.statuses[3].back(), "Aktualisieren der Travonix (3/3) mit der Seriennummer 300");
  EXPECT_EQ(view.progress[1].back(), 100);
  EXPECT_EQ(view.phases[1].back(), TJobPhase::kRestarting);

  // Each failure on lines of its own, in the stations' order.
  EXPECT_EQ(result.FailText.find("Travonix 0000012A"), std::string::npos) << result.FailText;
  EXPECT_EQ(result.FailText.rfind(std::string("Die Travonix an ") + BackendWithADeadPath::kDeadPath,
                                  0),
            0u)
      << result.FailText;
  EXPECT_NE(result.FailText.find("\nTravonix 0000012B: "), std::string::npos) << result.FailText;
  EXPECT_FALSE(result.NoneFound);
  const uint32_t carried = firmware::CarriedFirmwareVersion();
  EXPECT_EQ(FirmwareOf(bus, 0), carried);
  EXPECT_NE(FirmwareOf(bus, 1), carried);
  EXPECT_EQ(FirmwareOf(bus, 2), carried);
}

// A station unplugged between the search and its opening was never there: not counted, no
// failure.
TEST_F(ParallelPassTest, AStationGoneBeforeItCouldBeOpenedIsNotCounted) {
  Start(1, "", true, true);
  RecordingStations view;
  const TParallelResult result = RunParallelPass(false, {}, view);
  EXPECT_EQ(view.names, std::vector<std::string>{"0000012A"});
  EXPECT_EQ(view.passLines.back(), "Es wurden 1 Travonix gefunden.");
  ASSERT_EQ(result.Outcomes.size(), 1u);
  EXPECT_EQ(result.Outcomes[0].kind, TStationOutcome::Kind::kUpdated);
  EXPECT_TRUE(result.FailText.empty()) << result.FailText;
}

TEST_F(ParallelPassTest, StationsThatNeedNothingAreLeftAloneAndAnEmptyBusFindsNone) {
  sim::SimBus* bus = Start(2, "", false);
  for (int i = 0; i < 2; ++i) {
    bus->WithState(
        i, [](sim::StationState& s) { s.firmwareVersion = firmware::CarriedFirmwareVersion(); });
  }
  RecordingStations view;
  const TParallelResult result = RunParallelPass(false, {}, view);
  ASSERT_EQ(result.Outcomes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result.Outcomes[i].kind, TStationOutcome::Kind::kNotNeeded);
    EXPECT_TRUE(view.progress[i].empty());
    EXPECT_EQ(bus->Exchanges(static_cast<int>(i)), 1u) << "identified, and nothing else";
  }
  EXPECT_TRUE(result.FailText.empty());

  Start(0, "", false);
  RecordingStations none;
  const TParallelResult nothing = RunParallelPass(true, {}, none);
  EXPECT_TRUE(nothing.NoneFound);
  EXPECT_TRUE(nothing.Outcomes.empty());
  EXPECT_EQ(nothing.FailText, "Es wurde(n) keine Travonix gefunden!");

  // Found, but none could be opened: not "none found", and each one says why.
  Start(0, "", true);
  RecordingStations unopened;
  const TParallelResult closed = RunParallelPass(true, {}, unopened);
  EXPECT_FALSE(closed.NoneFound);
  ASSERT_EQ(closed.Outcomes.size(), 1u);
  EXPECT_EQ(closed.Outcomes[0].kind, TStationOutcome::Kind::kNotOpened);
  EXPECT_EQ(closed.FailText.rfind("Es wurde(n) 1 Travonix gefunden, doch keine ließ sich öffnen.\n"
                                  "Die Travonix an ",
                                  0),
            0u)
      << closed.FailText;
}

// Tries, when a station's outcome is told, whether another program could have it now.
class OutcomeTakesOver final : public TStationsView {
 public:
  OutcomeTakesOver(std::filesystem::path folder, bool statusThrows)
      : fFolder(std::move(folder)), fStatusThrows(statusThrows) {}
  void PassStatus(const std::string&) override {}
  void Found(const std::vector<std::string>&, double) override {}
  // A station's thread that fails unexpectedly ends on the pass's error path.
  void Status(size_t, const std::string&) override {
    if (fStatusThrows) throw std::runtime_error("the view failed");
  }
  void Phase(size_t, TJobPhase) override {}
  void Progress(size_t, int) override {}
  void Outcome(size_t station, const TStationOutcome&) override {
    sim::SimOptions options;
    options.stations = 2;
    options.stateDir = fFolder;
    std::string error;
    const auto other = sim::SimBus::Create(options, error);
    ASSERT_TRUE(other) << error;
    const bool opened = other->Open(other->Path(static_cast<int>(station)),
                                    platform::PipeAccess::kControl, error) != nullptr;
    std::lock_guard lock(mutex);
    free[station] = opened;
  }

  std::mutex mutex;
  std::map<size_t, bool> free;

 private:
  const std::filesystem::path fFolder;
  const bool fStatusThrows;
};

// A station that is done is let go before the others are: another program may have it at once.
TEST_F(ParallelPassTest, EachStationIsLetGoWhenItsOutcomeIsKnown) {
  for (const bool unexpectedFailure : {false, true}) {
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) /
        ("tvx-let-go-" + std::to_string(std::random_device()()));
    sim::SimOptions options;
    options.stations = 2;
    options.stateDir = folder;
    InstallStations(scoped, options);
    OutcomeTakesOver view(folder, unexpectedFailure);
    const TParallelResult result = RunParallelPass(false, {}, view);
    EXPECT_EQ(result.FailText.empty(), !unexpectedFailure) << result.FailText;
    EXPECT_EQ(view.free, (std::map<size_t, bool>{{0, true}, {1, true}})) << unexpectedFailure;
    scoped.reset();
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace tvx::pass
