// One identification exchange with a simulated station (instant timing): through TDevice's
// Transfer, against the same report written and read with THidUsb alone, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Measure.h"
#include "device/Device.h"
#include "device/StationProtocol.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

// A simulated station opened with a component of its own.
struct Station {
  Station() {
    std::string error;
    auto created = tvx::sim::SimBus::Create(tvx::sim::SimOptions{}, error);
    bus = created.get();
    scoped = std::make_unique<tvx::testing::ScopedHidBackend>(std::move(created));
    usb.SetSyncDataReceived(false);
    opened = bus != nullptr && usb.Open(bus->Path(0));
  }
  ~Station() { usb.Close(); }

  tvx::sim::SimBus* bus = nullptr;
  std::unique_ptr<tvx::testing::ScopedHidBackend> scoped;
  tvx::usb::THidUsb usb;
  bool opened = false;
};

// The two kinds of exchange alternate on one station, so that both see the same machine at the
// same moments; each is timed on its own.
void BM_Identify(benchmark::State& state) {
  Station station;
  if (!station.opened) return state.SkipWithError("no station");
  tvx::usb::THidUsb& usb = station.usb;
  tvx::device::TDevice device(&usb, nullptr);
  const auto input = usb.EndPointList().FindByParams(1, tvx::usb::dRead);
  const uint8_t request[2] = {2, tvx::device::hIdentify};

  auto bare = [&] {
    input->DirectRead(true);
    bool answered = usb.Write(1, request, 2, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    uint8_t report[64];
    uint16_t size = 0;
    while (answered && !(usb.Read(1, report, 64, size, 100) && report[1] == request[1])) {
      if (std::chrono::steady_clock::now() >= deadline) answered = false;
    }
    input->DirectRead(false);
    return answered;
  };
  auto withDevice = [&] {
    uint8_t answer[62];
    uint16_t size = 0;
    return device.Transfer(tvx::device::hIdentify, nullptr, 0, answer, sizeof answer, &size,
                           tvx::device::kIdentifyTimeout) &&
           size >= 10;
  };

  std::vector<double> bareUs;
  std::vector<double> deviceUs;
  auto timed = [](auto& exchange, std::vector<double>& into) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = exchange();
    into.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    return ok;
  };
  for (auto _ : state) {
    if (!timed(bare, bareUs) || !timed(withDevice, deviceUs)) {
      return state.SkipWithError("exchange failed");
    }
  }
  state.counters["bare_median_us"] = tvx::bench::Median(bareUs);
  state.counters["device_median_us"] = tvx::bench::Median(deviceUs);
  state.counters["device_exchanges_per_s"] = 1e6 / tvx::bench::Mean(deviceUs);
}

BENCHMARK(BM_Identify)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
