/*
 * Requests a 1 ms timer period while an object lives; both calls must pass the same value.
 */
#include "platform/TimerResolution.h"

#include <windows.h>
#include <timeapi.h>

namespace tvx::platform {

TimerResolution::TimerResolution() {
  timeBeginPeriod(1);
}

TimerResolution::~TimerResolution() {
  timeEndPeriod(1);
}

}  // namespace tvx::platform
