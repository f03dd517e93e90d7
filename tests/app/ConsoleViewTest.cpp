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
#include "pass/UpdateThread.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace tvx::app {
namespace {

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

TEST(ConsoleView, ThePassChangesTheViewOnlyOnTheThreadThatRunsIt) {
  firmware::RegisterCarriedResources();
  platform::SetSleepScale(0.01);
  std::string error;
  auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
  ASSERT_TRUE(bus) << error;
  testing::ScopedHidBackend scoped(std::move(bus));
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ThreadNotingView view(out);
    EXPECT_EQ(view.RunPass(), 0) << view.FailText();
    // The pass's dispatcher lived on RunPass's stack: later calls must not find it.
    EXPECT_EQ(platform::CurrentSyncDispatcher(), nullptr);
    const std::vector<std::thread::id> threads = view.Threads();
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id& thread : threads)
      ASSERT_EQ(thread, std::this_thread::get_id());
  }
  std::fclose(out);
  platform::SetSleepScale(1.0);
}

// Each pass reports its own stations, also the second one a view runs.
TEST(ConsoleView, ASecondPassReportsOnlyItsOwnStations) {
  firmware::RegisterCarriedResources();
  platform::SetSleepScale(0.01);
  std::string error;
  auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
  ASSERT_TRUE(bus) << error;
  testing::ScopedHidBackend scoped(std::move(bus));
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // Every pass updates the station again, so both end the same way.
    TConsoleView view(true, out, ConsoleReport::Style::kJson);
    ASSERT_EQ(view.RunPass(), 0) << view.FailText();
    const long secondStart = std::ftell(out);
    ASSERT_EQ(view.RunPass(), 0) << view.FailText();
    std::string second(static_cast<size_t>(std::ftell(out) - secondStart), '\0');
    std::fseek(out, secondStart, SEEK_SET);
    ASSERT_EQ(std::fread(second.data(), 1, second.size(), out), second.size());
    size_t stations = 0;
    for (size_t at = second.find("{\"station\": "); at != std::string::npos;
         at = second.find("{\"station\": ", at + 1))
      ++stations;
    EXPECT_EQ(stations, 1u) << second;
  }
  std::fclose(out);
  platform::SetSleepScale(1.0);
}

// The front ends end when the console pass returns: it must not return while a pass thread
// still runs, whose last steps would then meet what the program tears down.
TEST(ConsoleView, ThePassReturnsOnlyOnceNoPassThreadRuns) {
  firmware::RegisterCarriedResources();
  platform::SetSleepScale(0.01);
  std::string error;
  auto bus = sim::SimBus::Create(sim::SimOptions{}, error);
  ASSERT_TRUE(bus) << error;
  testing::ScopedHidBackend scoped(std::move(bus));
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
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
  std::fclose(out);
  platform::SetSleepScale(1.0);
}

}  // namespace
}  // namespace tvx::app
