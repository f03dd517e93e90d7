// Round trip of one 64-byte report: through THidUsb and its threads, against the bare round trip
// over the same kind of socketpair with the same echoing peer, in the same run.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "Measure.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

using tvx::testing::Report;

void BM_BareRoundTrip(benchmark::State& state) {
  auto device =
      std::make_shared<tvx::testing::ScriptedDevice>(tvx::testing::ScriptedDeviceConfig{});
  tvx::testing::PeerThread peer(device, tvx::testing::Echo);
  const int fd = device->HostFd();
  Report request(65, 0x5A);
  request[0] = 0;
  Report answer(65);
  tvx::bench::Measure(state, [&] {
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

BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HidUsbRoundTrip)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
