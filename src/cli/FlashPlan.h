#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ConsoleReport.h"
#include "cli/CommandLine.h"
#include "cli/Stations.h"
#include "container/HexReader.h"
#include "pass/StationJob.h"

namespace tvx::cli {

// What flash, verify and restore write or compare, checked before any station is opened, and
// what each adds to the same steps.
struct FlashPlan {
  bool verifyOnly = false;
  bool eeprom = false;  // data in the station's EEPROM is meant
  std::string text;     // the Intel HEX text, read once and checked
  std::string file;     // its name as the command line gave it
  container::HexSummary summary;
  // Once the station is chosen, before anything is sent to it: false with the message ends
  // the command with 2.
  std::function<bool(const Station&, std::string&)> check;
  // Once the station's map is read, before anything is erased: a message is the station's
  // failure, and it is put back as it was found.
  pass::TMapCheck mapCheck;
  // Where the station's backup goes before it is erased; empty: no backup.
  std::string backupDir;
  // The version the station must come back with (any when none).
  std::optional<uint32_t> version;
  // The result's text before the version it runs: "Die Firmware wurde geschrieben, ...".
  std::string doneText;
  std::string heading;  // the first status line, when there is one
  // How the user finishes a station left unfinished; empty: as the update does.
  std::string retryHint;
};

int RunFlashPlan(const CommandLine& line, const FlashPlan& plan);

// The report's style for --json.
app::ConsoleReport::Style StyleOf(const CommandLine& line);
// 130 after Ctrl-C, 143 after SIGTERM: as a shell reports a program that the signal ended.
int InterruptedCode();

}  // namespace tvx::cli
