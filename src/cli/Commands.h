#pragma once

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"

// The tool's commands, as the table runs them: each with its own entry there, whose options it
// parses; each returns its exit code and writes errors to stderr.
namespace tvx::cli {

int RunList(const CommandLine& line, const Command& self);
int RunInfo(const CommandLine& line, const Command& self);
int RunUpdate(const CommandLine& line, const Command& self);
// The station's records, status data and feedback-bus requests.
int RunService(const CommandLine& line, const Command& self);
// Wireless handhelds by network address, and the handheld on the cable bus.
int RunHandheld(const CommandLine& line, const Command& self);

// A station's firmware window saved to FILE.hex (+ FILE.json), and written back.
int RunBackup(const CommandLine& line, const Command& self);
int RunRestore(const CommandLine& line, const Command& self);

// verifyOnly: compare the file with the station's flash, write nothing.
int RunFlash(const CommandLine& line, const Command& self, bool verifyOnly);

// The help of the commands its words name.
int RunHelp(const CommandLine& line, const Command& self);
// The reports that runs left, newest first; --last: the newest one's path.
int RunReport(const CommandLine& line, const Command& self);

}  // namespace tvx::cli
