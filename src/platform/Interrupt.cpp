#include "platform/Interrupt.h"

#include <signal.h>

#include <atomic>

namespace tvx::platform {

namespace {

std::atomic<int> gSignal{0};

void OnSignal(int signal) {
  // The second signal: the user does not want to wait for the safe point.
  if (gSignal.exchange(signal) != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on; the work looks at the flag at its safe points.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() {
  return gSignal.load();
}

void SetInterruptSignal(int signal) {
  gSignal.store(signal);
}

}  // namespace tvx::platform
