#include "platform/SystemError.h"

namespace tvx::platform::system {

// The system's error codes are errno values.
int ErrnoOfSystemError(int code) {
  return code;
}

}  // namespace tvx::platform::system
