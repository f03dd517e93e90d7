#include "cli/Commands.h"

namespace tvx::cli {

int RunHandheld(const CommandLine&) {
  return Fail(kUsage, "handheld: noch nicht verfügbar.");
}

const char* HandheldHelp() {
  return "";
}

}  // namespace tvx::cli
