// One station's job for each kind of plan, against a simulated station through the real
// transport: the phases its view hears, when the bar moves, and where the station stands
// afterwards as the station itself keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SimStations.h"
#include "container/Container.h"
#include "device/StationIdentity.h"
#include "device/WindowCopy.h"
#include "firmware/CarriedFirmware.h"
#include "pass/StationJob.h"
#include "pass/StationUpdate.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::pass {
namespace {

using P = TJobPhase;
using TKind = TJobPlan::TKind;

// What the job told its view, in order; progress only as the phase it came in.
class RecordingView final : public TJobView {
 public:
  void Phase(TJobPhase phase) override { phases.push_back(phase); }
  void Progress(TJobPhase phase, int max, int position) override {
    if (max <= 0 || position < 0 || position > max) badProgress = true;
    if (moved.empty() || moved.back() != phase) moved.push_back(phase);
  }
  void ProgressEnd(TJobPhase phase) override { ends.push_back(phase); }

  std::vector<TJobPhase> phases;
  std::vector<TJobPhase> moved;  // the phases in which the bar moved, in order
  std::vector<TJobPhase> ends;   // the walks that moved it, as they ended
  bool badProgress = false;
};

struct Outcome {
  bool inBootloader;
  bool valid;
  uint32_t version;
};

class StationJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }

  // A fresh station for each case of a table, opened and identified as a pass finds it.
  void Open() {
    found.reset();
    bus = InstallStations(scoped, sim::SimOptions{});
    LoadCarriedFirmware(carried);
    PrepareSearch(search);
    std::string path;
    int index = 0;
    ASSERT_TRUE(search.GetDeviceList(index, path));
    std::optional<TStationOutcome> unopened;
    found = OpenFoundStation(search, path, unopened);
    ASSERT_TRUE(found);
  }
  void TearDown() override {
    found.reset();
    scoped.reset();
  }

  Outcome StationNow() {
    Outcome now{};
    bus->WithState(0, [&](sim::StationState& s) {
      now = {s.inBootloader, s.firmwareValid, s.firmwareVersion};
    });
    return now;
  }

  TJobSettings Settings() {
    TJobSettings settings;
    settings.Name = found->Serial;
    settings.Timing.WaitRounds = 1500;
    return settings;
  }

  std::unique_ptr<testing::ScopedHidBackend> scoped;
  sim::SimBus* bus = nullptr;
  container::TStringContainer carried;
  usb::THidUsb search;
  std::optional<TFoundStation> found;
};

// The pass's threads read every answer themselves: a station's connection hands nothing to the
// user-interface thread, which may be waiting for the pass to end.
TEST_F(StationJobTest, AFoundStationsConnectionIsTheSearchsKindAndKeepsReportsOffTheUiThread) {
  Open();
  const usb::THidUsb& connection = *found->Connection;
  EXPECT_EQ(connection.VendorID(), device::kVendorId);
  EXPECT_EQ(connection.ProductID(), device::kProductId);
  EXPECT_FALSE(connection.SyncDataReceived());
  EXPECT_FALSE(connection.DropReceivedPackages());
}

TEST_F(StationJobTest, EachPlanGoesThroughItsPhasesAndLeavesTheStationWhereItSays) {
  const uint32_t carriedVersion = firmware::CarriedFirmwareVersion();
  struct Case {
    const char* name;
    TKind kind;
    bool saveFirst;
    std::vector<TJobPhase> phases;
    std::vector<TJobPhase> moved;
    std::vector<TJobPhase> ends;
    Outcome after;
  } cases[] = {
      {"write",
       TKind::kWrite,
       false,
       {P::kBootloader, P::kAwaitingBootloader, P::kWriting, P::kVerifying, P::kRestarting},
       {P::kWriting, P::kVerifying},
       {P::kVerifying},
       {false, true, carriedVersion}},
      {"write after saving",
       TKind::kWrite,
       true,
       {P::kBootloader, P::kAwaitingBootloader, P::kSaving, P::kWriting, P::kVerifying,
        P::kRestarting},
       {P::kSaving, P::kWriting, P::kVerifying},
       {P::kSaving, P::kVerifying},
       {false, true, carriedVersion}},
      // The station runs 1.08 and holds its image: the carried firmware differs from it.
      {"compare",
       TKind::kCompare,
       false,
       {P::kBootloader, P::kAwaitingBootloader, P::kVerifying, P::kPuttingBack},
       {P::kVerifying},
       {P::kVerifying},
       {false, true, 0x0108}},
      {"read",
       TKind::kRead,
       false,
       {P::kBootloader, P::kAwaitingBootloader, P::kReading},
       {P::kReading},
       {P::kReading},
       {false, true, 0x0108}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    RecordingView view;
    TStationJob job(*found->Device, Settings(), view);
    TJobPlan plan;
    plan.Kind = c.kind;
    plan.Source = {&carried, {}};
    plan.Version = carriedVersion;
    int saved = 0;
    const auto save = [&](device::TDevice& station, const std::string& serial,
                          const TFoundState& state, const std::function<bool()>& stop,
                          std::string& error) {
      ++saved;
      EXPECT_EQ(serial, "0000012A");
      EXPECT_EQ(state.FirmwareVersion, 0x0108u);
      device::TWindowCopy copy;
      return device::ReadWindow(station, stop, copy, error);
    };
    if (c.saveFirst) plan.BeforeWrite = save;
    if (c.kind == TKind::kRead) plan.Read = save;
    const TJobResult result = job.Run(plan);

    EXPECT_EQ(view.phases, c.phases);
    EXPECT_EQ(view.moved, c.moved);
    EXPECT_EQ(view.ends, c.ends);
    EXPECT_FALSE(view.badProgress);
    EXPECT_EQ(saved, c.saveFirst || c.kind == TKind::kRead ? 1 : 0);
    const Outcome now = StationNow();
    EXPECT_EQ(now.inBootloader, c.after.inBootloader);
    EXPECT_EQ(now.valid, c.after.valid);
    EXPECT_EQ(now.version, c.after.version);
    if (c.kind == TKind::kCompare) {
      // Different data: the comparison fails, and the station runs what it ran.
      EXPECT_FALSE(result.Done);
      EXPECT_TRUE(result.AsFound);
      EXPECT_EQ(result.Note, "Die Travonix läuft wieder mit ihrer bisherigen Firmware 1.08.");
    } else {
      EXPECT_TRUE(result.Done) << result.Error;
      EXPECT_EQ(result.AsFound, c.kind == TKind::kRead);
    }
  }
}

TEST_F(StationJobTest, WhatFailsBeforeTheWriteLeavesTheStationAsItWasFound) {
  struct Case {
    const char* name;
    bool checkRefuses;
    bool saveFails;
  } cases[] = {{"a check of the map", true, false}, {"the saving", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    RecordingView view;
    TStationJob job(*found->Device, Settings(), view);
    TJobPlan plan;
    plan.Source = {&carried, {}};
    if (c.checkRefuses) {
      plan.Checks.push_back(
          [](const device::TDevice&) { return std::optional<std::string>("passt nicht"); });
    }
    plan.BeforeWrite = [&](device::TDevice&, const std::string&, const TFoundState&,
                           const std::function<bool()>&, std::string& error) {
      error = "nicht gesichert";
      return !c.saveFails;
    };
    const TJobResult result = job.Run(plan);

    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Error, c.checkRefuses ? "passt nicht" : "nicht gesichert");
    EXPECT_TRUE(result.AsFound);
    EXPECT_EQ(view.phases.back(), P::kPuttingBack);
    EXPECT_EQ(std::count(view.phases.begin(), view.phases.end(), P::kWriting), 0);
    const Outcome now = StationNow();
    EXPECT_FALSE(now.inBootloader);
    EXPECT_TRUE(now.valid);
    EXPECT_EQ(now.version, 0x0108u);
  }
}

}  // namespace
}  // namespace tvx::pass
