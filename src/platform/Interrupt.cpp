/*
 * Keeps the latest stop signal in one atomic number, 0 for none, shared without a lock.
 */
#include "platform/Interrupt.h"

#include <atomic>

#include "platform/SystemInterrupt.h"

namespace tvx::platform {

namespace {
std::atomic<int> gSignal{0};
}  // namespace

int InterruptSignal() {
  return gSignal.load();
}

void SetInterruptSignal(int signal) {
  gSignal.store(signal);
}

namespace system {

bool NoteInterrupt(int signal) {
  // Storing and testing are one step, so of two nonzero signals at once just one counts as the
  // first.
  return gSignal.exchange(signal) == 0;
}

}  // namespace system

}  // namespace tvx::platform
