/*
 * Maps thread priorities to Linux nice values and applies them to one thread, named by its kernel
 * thread id.
 */
#include "platform/SystemThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace tvx::platform::system {

namespace {

// A lower nice value means a larger share of the processor, so the numbers fall as the priority
// rises.
int NiceValue(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return 19;
    case TThreadPriority::tpLowest:
      return 10;
    case TThreadPriority::tpLower:
      return 5;
    case TThreadPriority::tpNormal:
      return 0;
    case TThreadPriority::tpHigher:
      return -5;
    case TThreadPriority::tpHighest:
      return -10;
    case TThreadPriority::tpTimeCritical:
      return -20;
  }
  return 0;
}

}  // namespace

int CurrentThreadId() {
  // The kernel's id, not a pthread_t: setpriority below takes it to reach this thread alone.
  return static_cast<int>(gettid());
}

void SetThreadPriority(int threadId, TThreadPriority priority) {
  // Raising needs CAP_SYS_NICE; without it the call fails and the thread keeps its nice value.
  setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), NiceValue(priority));
}

void SleepAtLeast(std::chrono::microseconds time) {
  std::this_thread::sleep_for(time);
}

}  // namespace tvx::platform::system
