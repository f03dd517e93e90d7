#pragma once

#include "cli/CommandLine.h"

// The tool's commands; each returns its exit code and writes errors to stderr.
namespace tvx::cli {

int RunList(const CommandLine& line);
int RunInfo(const CommandLine& line);
int RunUpdate(const CommandLine& line);
// verifyOnly: compare the file with the station's flash, write nothing.
int RunFlash(const CommandLine& line, bool verifyOnly);

}  // namespace tvx::cli
