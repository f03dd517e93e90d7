#pragma once

#include "cli/CommandLine.h"

// The tool's commands; each returns its exit code and writes errors to stderr.
namespace tvx::cli {

int RunList(const CommandLine& line);
int RunInfo(const CommandLine& line);
int RunUpdate(const CommandLine& line);
// The station's records, status data and feedback-bus requests.
int RunService(const CommandLine& line);
// Wireless handhelds by network address, and the handheld on the cable bus.
int RunHandheld(const CommandLine& line);
// Their parts of --help.
const char* ServiceHelp();
const char* HandheldHelp();

// A station's firmware window saved to FILE.hex (+ FILE.json), and written back.
int RunBackup(const CommandLine& line);
int RunRestore(const CommandLine& line);

// verifyOnly: compare the file with the station's flash, write nothing.
int RunFlash(const CommandLine& line, bool verifyOnly);

}  // namespace tvx::cli
