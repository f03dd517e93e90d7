#include "platform/Console.h"

#include <unistd.h>

namespace tvx::platform {

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

}  // namespace tvx::platform
