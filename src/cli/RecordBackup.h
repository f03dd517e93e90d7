#pragma once

#include <span>
#include <string>

#include "cli/CommandLine.h"

// service backup and service restore: every record a host can write back, saved with its raw
// bytes beside its fields, and written back byte for byte where it differs.
namespace tvx::cli {

int RunServiceBackup(const CommandLine& line, std::span<const std::string> words);
// force: also the serial number record onto another station.
int RunServiceRestore(const CommandLine& line, std::span<const std::string> words, bool force);

}  // namespace tvx::cli
