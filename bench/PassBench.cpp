// Update passes against one simulated station with USB timing, through the console view: the
// wall time of download and verification against the waiting that the simulator imposed in
// the same span. Each pass rewrites the station (the check box is set).
#include <cstdio>
#include <memory>
#include <vector>

#include "PassTiming.h"
#include "app/ConsoleView.h"
#include "firmware/CarriedFirmware.h"
#include "sim/SimBus.h"
#include "support/ProcessTime.h"
#include "support/ScriptedBackend.h"

namespace {

class TimedView : public tvx::app::TConsoleView {
 public:
  TimedView(tvx::bench::PassTiming& timing, std::FILE* out)
      : TConsoleView(true, out), timing_(timing) {}
  void SetProgressVisible(bool visible) override {
    timing_.ProgressVisible(visible);
    TConsoleView::SetProgressVisible(visible);
  }

 private:
  tvx::bench::PassTiming& timing_;
};

}  // namespace

int main(int argc, char** argv) {
  tvx::firmware::RegisterCarriedResources();
  auto created = tvx::bench::UsbTimedStation();
  if (!created) return 1;
  tvx::sim::SimBus& bus = *created;
  tvx::testing::ScopedHidBackend scoped(std::move(created));
  std::FILE* quiet = std::fopen(tvx::testing::kNullDevice, "w");
  std::vector<tvx::bench::PassRecord> passes;
  int failed = 0;
  for (int i = 0; i < tvx::bench::PassCount(argc, argv); ++i) {
    if (i > 0 && !tvx::bench::WaitForRestartedStation(bus)) break;
    tvx::bench::PassTiming timing(bus);
    TimedView view(timing, quiet);
    const int result = view.RunPass();
    failed |= result;
    if (result != 0) std::fprintf(stderr, "pass %d: %s\n", i + 1, view.FailText().c_str());
    passes.push_back({result, timing.WallMs(), timing.ImposedMs(), timing.Ratio()});
  }
  std::fclose(quiet);
  tvx::bench::PrintPasses("console", passes);
  return failed;
}
