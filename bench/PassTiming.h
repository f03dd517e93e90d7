#pragma once

// The span of one update pass that writes: from the moment its progress bar appears to the
// moment it goes, against the waiting that the simulator imposed in the same span.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimBus.h"

namespace tvx::bench {

class PassTiming {
 public:
  explicit PassTiming(const sim::SimBus& bus) : bus_(bus) {}

  // Called with every change of the progress bar's visibility.
  void ProgressVisible(bool visible) {
    if (visible && !started_) {
      started_ = true;
      start_ = Clock::now();
      imposedAtStart_ = bus_.ImposedDelayMs();
    } else if (!visible && started_ && !ended_) {
      ended_ = true;
      wallMs_ = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
      imposedMs_ = bus_.ImposedDelayMs() - imposedAtStart_;
    }
  }
  bool Complete() const { return ended_; }
  double WallMs() const { return wallMs_; }
  double ImposedMs() const { return imposedMs_; }
  double Ratio() const { return imposedMs_ > 0 ? wallMs_ / imposedMs_ : 0; }

 private:
  using Clock = std::chrono::steady_clock;
  const sim::SimBus& bus_;
  bool started_ = false;
  bool ended_ = false;
  Clock::time_point start_;
  double imposedAtStart_ = 0;
  double wallMs_ = 0;
  double imposedMs_ = 0;
};

// One line of JSON per pass, then the median pass, for bench/run.sh.
struct PassRecord {
  int result;
  double wallMs;
  double imposedMs;
  double ratio;
};

inline void PrintPasses(const char* view, std::vector<PassRecord> passes,
                        const std::string& extra = {}) {
  for (const PassRecord& p : passes) {
    std::printf("{\"view\": \"%s\", \"result\": %d, \"wall_ms\": %.1f, \"imposed_ms\": %.1f, "
                "\"ratio\": %.4f}\n",
                view, p.result, p.wallMs, p.imposedMs, p.ratio);
  }
  std::sort(passes.begin(), passes.end(),
            [](const PassRecord& a, const PassRecord& b) { return a.ratio < b.ratio; });
  const PassRecord& median = passes[passes.size() / 2];
  std::printf("{\"view\": \"%s\", \"median_ratio\": %.4f, \"passes\": %zu", view, median.ratio,
              passes.size());
  std::printf("%s}\n", extra.c_str());
}

// A memory figure of this process in KiB, as /proc/self/status gives it ("VmHWM:" for the peak
// resident memory, "VmRSS:" for the current); -1 when unknown.
inline long MemoryKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return -1;
}

// Starts counting the peak anew from the current resident memory.
inline void ResetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The pass ends with the station's restart: it leaves the bus shortly after and comes back
// after its re-enumeration.
inline bool WaitForRestartedStation(const sim::SimBus& bus) {
  using namespace std::chrono;
  const auto waitWhile = [&](bool present, milliseconds limit) {
    const auto deadline = steady_clock::now() + limit;
    while (bus.Present(0) == present) {
      if (steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  };
  waitWhile(true, milliseconds(500));
  return waitWhile(false, seconds(10));
}

// One simulated station with USB timing; nullptr (and why on stderr) when it cannot be made.
inline std::unique_ptr<sim::SimBus> UsbTimedStation() {
  sim::SimOptions options;
  options.timing = sim::TimingProfile::Usb();
  // The link Windows uses, to tell its cost from the system's.
  options.inMemory = std::getenv("TVX_SIM_IN_MEMORY") != nullptr;
  std::string error;
  auto bus = sim::SimBus::Create(options, error);
  if (!bus) std::fprintf(stderr, "%s\n", error.c_str());
  return bus;
}

// Passes to run: the first argument, or three.
inline int PassCount(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 3;
  return n > 0 ? n : 3;
}

}  // namespace tvx::bench
