// The screenshot tour walks the wizard's model through real passes against simulated stations,
// with a window that keeps its pictures' names instead of drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/ScreenshotTour.h"
#include "app/WizardStart.h"
#include "firmware/CarriedFirmware.h"
#include "pass/FormStore.h"
#include "pass/UpdateThread.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/Faults.h"
#include "sim/SimBus.h"
#include "support/ProcessTime.h"
#include "support/ScriptedBackend.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

class MemoryStore final : public pass::TFormStore {
 public:
  bool Open() override { return true; }
  std::optional<std::string> Read(const std::string& name) override {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  void Write(const std::string& name, const std::string& value) override { values[name] = value; }

  std::map<std::string, std::string> values;
};

// Serves the passes' calls while it waits, as a front end's event loop does.
class RecordingWindow final : public TTourWindow {
 public:
  RecordingWindow(pass::TWizardModel& model, platform::QueueDispatcher& dispatcher)
      : fModel(model), fDispatcher(dispatcher) {}

  void Show() override { shown = true; }
  void CheckSameVersion() override { fModel.SetCheckBoxChecked(true); }
  void Click(pass::TButton button) override { fModel.BitBtnClick(button); }
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override {
    waitedBeforeSaving = waitedBeforeSaving || (shown && saved.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      fDispatcher.WaitAndProcess(10);
    }
    return true;
  }
  bool Save(const std::string& path) override {
    saved.push_back((shown ? "" : "unshown ") + fs::path(path).stem().string());
    pages.push_back(fModel.ActivePage());
    const pass::TProgressState& bar = fModel.Progress();
    thirdAlong.push_back(bar.Visible && bar.Max > bar.Min &&
                         bar.Position - bar.Min >= (bar.Max - bar.Min) / 3);
    auto* bus = dynamic_cast<sim::SimBus*>(&platform::Hid());
    exchanges.push_back(bus != nullptr ? bus->Exchanges(0) : 0);
    if (refuse) return false;
    std::ofstream(path) << "picture";
    return true;
  }

  std::vector<std::string> saved;
  std::vector<pass::TPage> pages;
  std::vector<bool> thirdAlong;  // the bar shown and a third full at least
  std::vector<uint32_t> exchanges;  // with the station, by then
  bool shown = false;
  bool refuse = false;  // no picture can be written
  bool waitedBeforeSaving = false;  // the window had time to paint

 private:
  pass::TWizardModel& fModel;
  platform::QueueDispatcher& fDispatcher;
};

class ScreenshotTourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }

  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("tvx-tour-" + std::to_string(std::random_device()()));
    std::string error;
    auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
    ASSERT_TRUE(bus) << error;
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(bus));
    platform::SetSyncDispatcher(&dispatcher);
  }
  void TearDown() override {
    platform::SetSyncDispatcher(nullptr);
    fs::remove_all(dir);
  }

  fs::path dir;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  platform::QueueDispatcher dispatcher;
  MemoryStore store;
};

TEST_F(ScreenshotTourTest, SavesEveryPageOnceWithTheirPassesEnded) {
  // A station at the carried version already, which the tour updates all the same.
  dynamic_cast<sim::SimBus&>(platform::Hid()).WithState(0, [](sim::StationState& station) {
    station.firmwareVersion = firmware::CarriedFirmwareVersion();
  });
  pass::TWizardModel model(UpdatePassStarter(), store);
  RecordingWindow window(model, dispatcher);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunScreenshotTour(model, window, dir.string()), 0);
  // Each picture's path, as it is written, for the script that runs the tour.
  std::string paths;
  for (const char* name : {"1-introduction", "2-connection", "3-update", "4-success", "5-fail"})
    paths += (dir / (std::string(name) + ".png")).string() + "\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), paths);
  using pass::TPage;
  EXPECT_EQ(window.saved, (std::vector<std::string>{"1-introduction", "2-connection", "3-update",
                                                    "4-success", "5-fail"}));
  EXPECT_EQ(window.pages, (std::vector<TPage>{TPage::Introduction, TPage::Connection, TPage::Update,
                                              TPage::Success, TPage::Fail}));
  for (const std::string& name : window.saved)
    EXPECT_TRUE(fs::exists(dir / (name + ".png"))) << name;
  EXPECT_TRUE(window.waitedBeforeSaving);
  // The update's picture shows the bar a good way along.
  EXPECT_EQ(window.thirdAlong, (std::vector<bool>{false, false, true, false, false}));
  // The failure is a second pass's own, whose station left the bus on the way.
  ASSERT_EQ(window.exchanges.size(), 5u);
  EXPECT_GT(window.exchanges[4], window.exchanges[3]);
  EXPECT_FALSE(dynamic_cast<sim::SimBus&>(platform::Hid()).Present(0));
  ServeEndingPasses(dispatcher);
}

// A pass that fails before it writes still leaves its failure page to be seen; the tour fails.
TEST_F(ScreenshotTourTest, APassThatEndsBeforeItWritesLeavesItsFailurePage) {
  sim::Fault vanish;
  vanish.kind = sim::FaultKind::kVanish;
  vanish.exchange = 1;
  dynamic_cast<sim::SimBus&>(platform::Hid()).Faults(0).Add(vanish);
  pass::TWizardModel model(UpdatePassStarter(), store);
  RecordingWindow window(model, dispatcher);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunScreenshotTour(model, window, dir.string()), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("ended before it showed its progress"),
            std::string::npos);
  EXPECT_EQ(window.saved, (std::vector<std::string>{"1-introduction", "2-connection", "5-fail"}));
  ServeEndingPasses(dispatcher);
}

// A tour that cannot keep its pictures says why and fails.
TEST_F(ScreenshotTourTest, APictureThatCannotBeKeptEndsTheTourWithItsReason) {
  fs::create_directories(dir);
  const fs::path file = dir / "eine-datei";
  std::ofstream(file) << "kein Ordner";
  const struct {
    fs::path folder;
    bool refuse;
    std::string said;
  } cases[] = {
      {file / "bilder", false, "Bildschirmfotos: cannot create " + (file / "bilder").string()},
      {dir / "bilder", true,
       "Bildschirmfotos: cannot write " + (dir / "bilder" / "1-introduction.png").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    pass::TWizardModel model(UpdatePassStarter(), store);
    RecordingWindow window(model, dispatcher);
    window.refuse = c.refuse;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunScreenshotTour(model, window, c.folder.string()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said + "\n");
    EXPECT_EQ(window.pages.size(), c.refuse ? 1u : 0u);
    ServeEndingPasses(dispatcher);
  }
}

// A GUI front end serves a pass that is ending: its last calls on the user-interface thread
// run, and the serving ends only once no pass thread is left.
TEST_F(ScreenshotTourTest, EndingPassesAreServedUntilNoneRuns) {
  pass::TWizardModel model(UpdatePassStarter(), store);
  // A pass thread that has not ended: one that is still freeing itself stands for it here.
  auto ending = std::make_unique<pass::TUpdateThread>(model);
  std::mutex endingLock;
  std::atomic<bool> served{false};
  std::thread last([&] {
    platform::Synchronize([&] { served.store(true); });
    // Still freeing itself a while: the serving waits meanwhile, it does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::lock_guard lock(endingLock);
    ending.reset();
  });
  // Should the call never be served, the pass ends all the same and the test fails, not hangs.
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !served.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(endingLock);
    if (!served.load()) ending.reset();
  });
  platform::SetSleepScale(1.0);  // the serving's own pauses at their length
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = tvx::testing::ProcessorSeconds();
  ServeEndingPasses(dispatcher);
  const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(served.load());
  EXPECT_FALSE(pass::TUpdateThread::AnyRunning());
  EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
  platform::SetSleepScale(0.01);
  dispatcher.ProcessPending();  // a call left waiting by a serving that ended too soon
  last.join();
  watchdog.join();
}

}  // namespace
}  // namespace tvx::app
