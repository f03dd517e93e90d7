#include "platform/SystemThread.h"

#include <windows.h>

namespace tvx::platform::system {

namespace {

int WinPriority(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return THREAD_PRIORITY_IDLE;
    case TThreadPriority::tpLowest:
      return THREAD_PRIORITY_LOWEST;
    case TThreadPriority::tpLower:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case TThreadPriority::tpNormal:
      return THREAD_PRIORITY_NORMAL;
    case TThreadPriority::tpHigher:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case TThreadPriority::tpHighest:
      return THREAD_PRIORITY_HIGHEST;
    case TThreadPriority::tpTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

int CurrentThreadId() {
  return static_cast<int>(GetCurrentThreadId());
}

void SetThreadPriority(int threadId, TThreadPriority priority) {
  // The owner may set it from another thread: open the thread by its identifier.
  const HANDLE thread =
      OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
  if (thread == nullptr) return;
  ::SetThreadPriority(thread, WinPriority(priority));
  CloseHandle(thread);
}

void SleepAtLeast(std::chrono::microseconds time) {
  // The C library's sleep rounds a pause below 1 ms down to none; Sleep counts whole
  // milliseconds (of 1 ms while a TimerResolution is held).
  ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(time).count()));
}

}  // namespace tvx::platform::system
