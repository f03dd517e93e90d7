// The update pass in a terminal, against a simulated station.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ConsoleView.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "support/Written.h"

namespace tvx::app {
namespace {

using tvx::testing::Written;

// Notes the thread of every call the pass makes into its form.
class ThreadNotingView final : public TConsoleView {
 public:
  explicit ThreadNotingView(std::FILE* out) : TConsoleView(false, out) {}

  void SetUpdateInfo(const std::string& text) override {
    Note();
    TConsoleView::SetUpdateInfo(text);
  }
  void SetProgressPosition(int position) override {
    Note();
    TConsoleView::SetProgressPosition(position);
  }
  void ShowPage(pass::TPage page) override {
    Note();
    TConsoleView::ShowPage(page);
  }

  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(fMutex);
    return fThreads;
  }

 private:
  void Note() {
    std::lock_guard lock(fMutex);
    fThreads.push_back(std::this_thread::get_id());
  }
  std::mutex fMutex;
  std::vector<std::thread::id> fThreads;
};

// A simulated station on the bus, and a file for what the view writes.
class ConsoleView : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware::RegisterCarriedResources();
    platform::SetSleepScale(0.01);
    std::string error;
    auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
    ASSERT_TRUE(bus) << error;
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(bus));
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    if (out != nullptr) std::fclose(out);
    scoped.reset();
    platform::SetSleepScale(1.0);
  }

  std::unique_ptr<testing::ScopedHidBackend> scoped;
  std::FILE* out = nullptr;
};

TEST_F(ConsoleView, ThePassChangesTheViewOnlyOnTheThreadThatRunsIt) {
  ASSERT_EQ(platform::CurrentSyncDispatcher(), nullptr);
  {
    ThreadNotingView view(out);
    EXPECT_EQ(view.RunPass(), 0) << view.FailText();
    // The pass's dispatcher lived on RunPass's stack: nothing may reach it afterwards.
    EXPECT_EQ(platform::CurrentSyncDispatcher(), nullptr);
    const std::vector<std::thread::id> threads = view.Threads();
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id& thread : threads)
      ASSERT_EQ(thread, std::this_thread::get_id());
  }
}

// The front ends end when the console pass returns: it must not return while a pass thread
// still runs, whose last steps would then meet what the program tears down.
TEST_F(ConsoleView, ThePassReturnsOnlyOnceNoPassThreadRuns) {
  {
    // A pass thread that has not ended: one that is still freeing itself stands for it here.
    TConsoleView other(false, out);
    auto ending = std::make_unique<pass::TUpdateThread>(other);
    TConsoleView view(false, out);
    std::atomic<bool> returned{false};
    std::thread front([&] {
      EXPECT_EQ(view.RunPass(), 0) << view.FailText();
      returned.store(true);
    });
    // Room for the view's own pass to end and for a view that does not wait to come back.
    for (int i = 0; i < 300 && !returned.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned.load());
    ending.reset();
    front.join();
    EXPECT_TRUE(returned.load());
  }
}

// JSON names each station of a pass; a second pass on the same view names its own only.
TEST_F(ConsoleView, ASecondPassReportsOnlyItsOwnStations) {
  {
    TConsoleView view(true, out, ConsoleReport::Style::kJson);
    const auto stationLines = [](const std::string& text) {
      size_t count = 0;
      for (size_t at = 0; (at = text.find("{\"station\": ", at)) != std::string::npos; ++at)
        ++count;
      return count;
    };
    EXPECT_EQ(view.RunPass(), 0) << view.FailText();
    const std::string first = Written(out);
    EXPECT_EQ(stationLines(first), 1u) << first;
    EXPECT_NE(first.find("{\"status\": "), std::string::npos) << first;
    EXPECT_EQ(view.RunPass(), 0) << view.FailText();
    const std::string second = Written(out).substr(first.size());
    EXPECT_EQ(stationLines(second), 1u) << second;
  }
}

// The bar shows where the position stands within the range, also at its ends and for a range
// without room.
TEST_F(ConsoleView, TheBarShowsThePositionWithinTheRange) {
  const struct {
    int min, max, position, percent;
  } cases[] = {
      {0, 100, 0, 0},   {0, 100, 37, 37},  {0, 100, 100, 100},
      {20, 30, 20, 0},  {20, 30, 25, 50},  {20, 30, 30, 100},
      // Without room, one step past the start fills it.
      {5, 5, 5, 0},     {5, 5, 6, 100},    {9, 3, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " at " +
                 std::to_string(c.position));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      TConsoleView view(false, file);
      view.SetProgressVisible(true);
      view.SetProgressRange(c.min, c.max);
      view.SetProgressPosition(c.position);
      view.SetProgressVisible(false);
    }
    // Not a terminal: the bar is a line, without a rate where the firmware holds no data.
    EXPECT_EQ(Written(file), BarText(c.percent, 40) + "\n");
    std::fclose(file);
  }
}

}  // namespace
}  // namespace tvx::app
