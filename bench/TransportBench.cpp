// Round trip of one 64-byte report: through THidUsb and its threads, against the fastest bare
// round trip over the same kind of socketpair with the same echoing peer, in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <optional>

#include "Measure.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

using tvx::testing::Report;

// Keeps the calling thread, and the threads it starts, on the CPU it runs on, and lets it run
// anywhere again at the end.
class PinToThisCpu {
 public:
  PinToThisCpu() {
    pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(cpu), &one);
    pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  }
  ~PinToThisCpu() { pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_); }
  PinToThisCpu(const PinToThisCpu&) = delete;
  PinToThisCpu& operator=(const PinToThisCpu&) = delete;

 private:
  cpu_set_t saved_{};
};

// The floor: the cheapest exchange this pipe and peer allow, a write and a blocking read on one
// thread. A poll before the read costs another system call and wake-up (2 to 6 us here). Left
// to the scheduler, the peer often runs on the other CPU, and every hop then waits for an idle
// CPU to wake: 27 to 32 us instead of 11 to 12 on a two-CPU VM, slower than the transport when
// its threads happened to share one. So both ends share one CPU; a raised priority like the
// reader thread's gains nothing then.
void BM_BareRoundTrip(benchmark::State& state) {
  auto device =
      std::make_shared<tvx::testing::ScriptedDevice>(tvx::testing::ScriptedDeviceConfig{});
  const PinToThisCpu pin;
  tvx::testing::PeerThread peer(device, tvx::testing::Echo);
  const int fd = device->HostFd();
  // A lost answer fails the round after a second instead of blocking for ever.
  const timeval limit{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
    state.SkipWithError("SO_RCVTIMEO failed");
    return;
  }
  Report request(65, 0x5A);
  request[0] = 0;
  Report answer(65);
  tvx::bench::Measure(state, [&] {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != 65) return false;
    return recv(fd, answer.data(), answer.size(), 0) == 64;
  });
}

// The transport as it runs, its threads and the peer wherever the scheduler puts them; with
// oneCpu, on the floor's terms, so that the difference is the transport's own work.
void HidUsbRoundTrip(benchmark::State& state, bool oneCpu) {
  std::optional<PinToThisCpu> pin;
  if (oneCpu) pin.emplace();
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
  tvx::bench::Measure(state, [&] {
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

void BM_HidUsbRoundTrip(benchmark::State& state) {
  HidUsbRoundTrip(state, false);
}
void BM_HidUsbRoundTripOneCpu(benchmark::State& state) {
  HidUsbRoundTrip(state, true);
}

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HidUsbRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HidUsbRoundTripOneCpu)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
