#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/BackendChoice.h"

namespace tvx::cli {

// Exit codes of the tool.
enum ExitCode : int { kSuccess = 0, kFailed = 1, kUsage = 2, kNoStation = 3 };

// An error for the user on stderr, prefixed with the tool's name; returns exitCode.
int Fail(int exitCode, const std::string& message);

// The options that apply to every command, wherever they stand, and the command with its own
// arguments.
struct CommandLine {
  app::BackendCommandLine backend;  // --sim..., --replay..., --trace
  bool json = false;                // --json
  std::string station;              // --station SERIAL
  std::string path;                 // --path PATH
  bool help = false;                // --help, -h
  bool version = false;             // --version
  std::string command;
  std::vector<std::string> args;     // the command's own, in order
  std::vector<std::string> globals;  // the names of the options above as given, in order
};

// nullopt with a message when the command line is wrong.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            const char* backendEnv, std::string& error);

// The command's own options: "--name" flags and "--name VALUE" / "--name=VALUE" values, and
// the words that are neither (SplitCommandArgs in CommandTable.h).
struct CommandArgs {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> values;  // name, value ("" for a flag)

  bool Has(const std::string& name) const;
  const std::string* Value(const std::string& name) const;
};

}  // namespace tvx::cli
