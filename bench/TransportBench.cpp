// Round trip of one 64-byte report: through THidUsb and its threads, against the bare round trip
// over the same kind of socketpair with the same echoing peer, in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

using tvx::testing::Report;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times each round trip itself, so that the median can be reported next to the mean.
template <typename RoundTrip>
void Measure(benchmark::State& state, RoundTrip roundTrip) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!roundTrip()) {
      state.SkipWithError("round trip failed");
      return;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  std::nth_element(micros.begin(), micros.begin() + static_cast<long>(micros.size() / 2),
                   micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  // All threads of the process: the peer's, and for THidUsb the reader and writer too.
  state.counters["cpu_us_per_rt"] = cpu * 1e6 / static_cast<double>(micros.size());
}

void BM_BareRoundTrip(benchmark::State& state) {
  auto device =
      std::make_shared<tvx::testing::ScriptedDevice>(tvx::testing::ScriptedDeviceConfig{});
  tvx::testing::PeerThread peer(device, tvx::testing::Echo);
  const int fd = device->HostFd();
  Report request(65, 0x5A);
  request[0] = 0;
  Report answer(65);
  Measure(state, [&] {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 65) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return false;
    return recv(fd, answer.data(), answer.size(), 0) == 64;
  });
}

void BM_HidUsbRoundTrip(benchmark::State& state) {
  auto owned = std::make_unique<tvx::testing::ScriptedBackend>();
  auto* backend = owned.get();
  tvx::testing::ScopedHidBackend scoped(std::move(owned));
  auto device = backend->Add({});
  tvx::testing::PeerThread peer(device, tvx::testing::Echo);
  tvx::usb::THidUsb usb;
  usb.SetSyncDataReceived(false);
  if (!usb.Open(device->Config().path)) {
    state.SkipWithError("open failed");
    return;
  }
  const Report frame(64, 0x5A);
  uint8_t answer[64];
  Measure(state, [&] {
    if (!usb.Write(1, frame.data(), 64, false)) return false;
    // As the station link does: a read may end early on a signal left from an earlier report,
    // so it is repeated until the exchange's own deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    uint16_t size = 0;
    while (!usb.Read(1, answer, 64, size, 1000)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return size == 64;
  });
  usb.Close();
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HidUsbRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
