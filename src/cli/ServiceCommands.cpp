#include "cli/Commands.h"

namespace tvx::cli {

int RunService(const CommandLine&) {
  return Fail(kUsage, "service: noch nicht verfügbar.");
}

const char* ServiceHelp() {
  return "";
}

}  // namespace tvx::cli
