#include <signal.h>

#include "platform/Interrupt.h"
#include "platform/SystemInterrupt.h"

namespace tvx::platform {

namespace {

void OnSignal(int signal) {
  // The second signal: the user does not want to wait for the safe point.
  if (!system::NoteInterrupt(signal)) {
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

}  // namespace tvx::platform
