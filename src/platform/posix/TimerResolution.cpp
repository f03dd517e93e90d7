#include "platform/TimerResolution.h"

namespace tvx::platform {

// Linux sleeps to the microsecond already.
TimerResolution::TimerResolution() = default;
TimerResolution::~TimerResolution() = default;

}  // namespace tvx::platform
