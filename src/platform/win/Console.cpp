#include "platform/Console.h"

#include <io.h>
#include <windows.h>

namespace tvx::platform {

void PrepareConsole() {
  // The texts are UTF-8 bytes; the console's own code page (850 or 1252) would garble them.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

}  // namespace tvx::platform
