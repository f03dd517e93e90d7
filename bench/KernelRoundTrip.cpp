// The round trip of one identification exchange with a station through the kernel's USB and HID
// stack (hidraw, usbhid, dummy_hcd, a configfs gadget served by tvx-station-gadget) against the
// same exchange with an in-process simulated station over the socketpair, through the same
// report I/O code, alternating in one run. Linux only; run inside the kernel VM.
//   tvx_kernel_round_trip_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/SimBus.h"

namespace {

using namespace tvx;
using Clock = std::chrono::steady_clock;

constexpr int kExchangesPerRound = 50;
constexpr uint32_t kTimeoutMs = 2000;

std::unique_ptr<platform::HidPipe> OpenFirstStation(platform::HidBackend& backend) {
  for (const auto& info : backend.Enumerate(platform::kHidInterfaceGuid)) {
    if (info.vendorId != 0x16D0 || info.productId != 0x0B47) continue;
    std::string error;
    if (auto pipe = backend.Open(info.path, platform::PipeAccess::kControl, error)) return pipe;
    std::fprintf(stderr, "%s\n", error.c_str());
  }
  return nullptr;
}

// One identification request and its answer; the time in microseconds, or -1.
double Exchange(platform::HidPipe& pipe, platform::Event& cancel) {
  std::vector<uint8_t> request(65, 0);
  request[1] = 2;     // length: header only
  request[2] = 0x01;  // identification
  std::vector<uint8_t> answer(65, 0);
  const auto start = Clock::now();
  if (pipe.WriteReport(request, kTimeoutMs, cancel).status != platform::IoStatus::kOk) return -1;
  for (;;) {
    if (pipe.ReadReport(answer, kTimeoutMs, cancel).status != platform::IoStatus::kOk) return -1;
    if (answer[2] == 0x01) break;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool Round(platform::HidPipe& pipe, platform::Event& cancel, std::vector<double>& times) {
  for (int i = 0; i < kExchangesPerRound; ++i) {
    const double us = Exchange(pipe, cancel);
    if (us < 0) return false;
    times.push_back(us);
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  auto kernelBackend = platform::CreateSystemHidBackend();
  auto kernel = OpenFirstStation(*kernelBackend);
  if (!kernel) {
    std::fprintf(stderr, "no station on the system's bus\n");
    return 1;
  }
  sim::SimOptions options;
  std::string error;
  auto bus = sim::SimBus::Create(options, error);
  auto socket = bus ? OpenFirstStation(*bus) : nullptr;
  if (!socket) {
    std::fprintf(stderr, "no simulated station: %s\n", error.c_str());
    return 1;
  }
  platform::Event cancel;
  std::vector<double> throughKernel, throughSocket;
  // Alternating, so that whatever else the machine does falls on both alike.
  for (int r = 0; r < rounds; ++r) {
    if (!Round(*kernel, cancel, throughKernel) || !Round(*socket, cancel, throughSocket)) {
      std::fprintf(stderr, "an exchange failed\n");
      return 1;
    }
  }
  const double k = Median(throughKernel), s = Median(throughSocket);
  std::printf(
      "{\"exchanges\": %zu, \"kernel_median_us\": %.1f, \"socketpair_median_us\": %.1f, "
      "\"ratio\": %.2f}\n",
      throughKernel.size(), k, s, k / s);
  return 0;
}
