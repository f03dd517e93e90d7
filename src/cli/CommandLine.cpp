/*
 * Turns the raw arguments into a CommandLine and, in a second step, a command's own arguments into
 * CommandArgs. ParseCommandLine lets the backend parser take its options first, then sorts what is
 * left into global options, the command and its arguments. It doesn't judge unknown options; they
 * stay in args until SplitCommandArgs compares them with the options of the command. Fail is the
 * shared way to report an error.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "app/SessionReport.h"
#include "cli/CommandTable.h"
#include "cli/Suggest.h"
#include "platform/OptionValue.h"

namespace tvx::cli {

namespace {

// substr stops at the end of text, so a text shorter than prefix compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            const char* backendEnv, std::string& error) {
  CommandLine result;
  // Taken from the full args, since the loop below sees just what the backend parser leaves.
  result.globals = GlobalOptionsIn(args);
  result.backend = app::ParseBackendCommandLine(args, backendEnv, sim::TimingProfile::Usb());
  if (!result.backend.error.empty()) {
    error = result.backend.error;
    return std::nullopt;
  }
  const std::vector<std::string>& rest = result.backend.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (platform::TakeOptionValue(rest, i, "--station", result.station, error) ||
        platform::TakeOptionValue(rest, i, "--path", result.path, error)) {
      if (!error.empty()) return std::nullopt;
      continue;
    }
    if (arg == "--json") {
      result.json = true;
    } else if (arg == "--help" || arg == "-h") {
      result.help = true;
    } else if (arg == "--version") {
      result.version = true;
    } else if (result.command.empty() && !StartsWith(arg, "-")) {
      // The first word without a dash is the command, later ones its arguments: "--json handheld
      // cable reset" gives handheld with cable and reset.
      result.command = arg;
    } else {
      result.args.push_back(arg);
    }
  }
  if (!result.station.empty() && !result.path.empty()) {
    error = "--station und --path schließen einander aus.";
    return std::nullopt;
  }
  return result;
}

int Fail(int exitCode, const std::string& message) {
  if (app::SessionReport* report = app::SessionReport::Current()) report->Failure(message);
  std::fprintf(stderr, "tvxboot: %s\n", message.c_str());
  return exitCode;
}

// Tests the pointer, not the text, because a flag is stored with "".
bool CommandArgs::Has(const std::string& name) const {
  return Value(name) != nullptr;
}

// The first match wins when an option is repeated. The pointer leads into values and holds while
// that vector is unchanged.
const std::string* CommandArgs::Value(const std::string& name) const {
  for (const auto& [key, value] : values) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<CommandArgs> SplitCommandArgs(const std::vector<std::string>& args,
                                            std::span<const Option> options, std::string& error) {
  CommandArgs result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!StartsWith(arg, "--")) {
      result.words.push_back(arg);
      continue;
    }
    // Without '=' this is npos, and substr then yields the whole argument.
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const Option& o) { return o.name == name; });
    // A flag written with '=' matches neither branch and ends as an unknown option.
    if (option != options.end() && option->Flag() && equals == std::string::npos) {
      result.values.emplace_back(name, "");
    } else if (option != options.end() && !option->Flag()) {
      std::string value;
      platform::TakeOptionValue(args, i, name, value, error);
      if (!error.empty()) return std::nullopt;
      result.values.emplace_back(name, value);
    } else {
      // A global option never gets here: a near one may have been meant as well.
      std::vector<std::string> known = NamesOf(options);
      for (const std::string& global : NamesOf(GlobalOptions()))
        known.push_back(global);
      error = WithSuggestion("Unbekannte Option: " + arg, name, known);
      return std::nullopt;
    }
  }
  return result;
}

}  // namespace tvx::cli
