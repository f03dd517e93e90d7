// The carried firmware: building its image from the scrambled container, against merely
// unscrambling its lines; and writing and verifying it in a simulated station (instant timing),
// with the number of exchanges against the least that the chunking rules allow.
#include <benchmark/benchmark.h>

#include <memory>

#include "Measure.h"
#include "container/Container.h"
#include "device/Device.h"
#include "firmware/CarriedFirmware.h"
#include "sim/SimBus.h"
#include "support/MinimumExchanges.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

constexpr uint32_t kFlashBase = 0x40008000;
constexpr uint32_t kWindow = 0x21000;  // the simulated station's sectors

tvx::container::TStringContainer& Carried() {
  static tvx::container::TStringContainer container = [] {
    tvx::firmware::RegisterCarriedResources();
    tvx::container::TStringContainer c;
    c.ReloadRes("Firmware", tvx::firmware::CarriedFirmwareVersion());
    return c;
  }();
  return container;
}

void BM_UnscrambleLines(benchmark::State& state) {
  const auto& container = Carried();
  size_t characters = 0;
  for (auto _ : state) {
    for (int i = 0; i < container.LineCount(); ++i)
      characters += container.GetLine(i).size();
  }
  benchmark::DoNotOptimize(characters);
  state.counters["lines"] = container.LineCount();
}

void BM_BuildImage(benchmark::State& state) {
  const auto& container = Carried();
  std::string error;
  for (auto _ : state) {
    auto image = tvx::device::BuildFirmwareEx(kFlashBase, kWindow, "", &container, error);
    if (!image) return state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image->data());
  }
}

void BM_DownloadAndVerify(benchmark::State& state) {
  const auto& container = Carried();
  std::string error;
  auto created = tvx::sim::SimBus::Create(tvx::sim::SimOptions{}, error);
  tvx::sim::SimBus* bus = created.get();
  bus->WithState(0, [](tvx::sim::StationState& s) { s.inBootloader = true; });
  tvx::testing::ScopedHidBackend scoped(std::move(created));
  tvx::usb::THidUsb usb;
  usb.SetSyncDataReceived(false);
  if (!usb.Open(bus->Path(0))) return state.SkipWithError("no station");
  tvx::device::TDevice device(&usb, nullptr);
  device.Update(false);

  double exchanges = 0;
  double minimum = 0;
  tvx::bench::Measure(state, [&] {
    std::vector<std::pair<uint32_t, uint32_t>> sectors;
    std::vector<bool> erased;
    for (int i = 0; i < device.Count(); ++i) {
      sectors.emplace_back(device.Items(i)->Adress(), device.Items(i)->Size());
      erased.push_back(device.Items(i)->Erased());
    }
    const auto image = device.BuildFirmware("", &container, error);
    if (!image) return false;
    const auto least = tvx::testing::MinimumExchanges(*image, kFlashBase, sectors, erased);
    const uint32_t before = bus->Exchanges(0);
    const bool ok = device.DownloadEx(&*image, error) && device.VerifyEx(&*image, error);
    // Download and verify walk the same chunks; the erases are two exchanges each, then the
    // finish, and the refresh: identification and 13 sector records.
    exchanges = bus->Exchanges(0) - before;
    minimum = 2.0 * least.chunks + 2.0 * least.erases + 1 + 14;
    return ok;
  });
  state.counters["exchanges"] = exchanges;
  state.counters["minimum_exchanges"] = minimum;
  usb.Close();
}

BENCHMARK(BM_UnscrambleLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
