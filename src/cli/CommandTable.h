#pragma once

// tvxboot's commands as data: each with its words, its options, its help and the function that
// runs it. The option parsing, --help, help BEFEHL and the man page's command list are all
// made from these records, so none of them can name what another does not know.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"

namespace tvx::cli {

// What a word of the command line stands for, so that the help and a completion know what to
// write and to offer.
enum class WordKind {
  kText,        // anything: a name, hex bytes
  kNumber,      // decimal or 0x-hex
  kFile,        // a path
  kFolder,      // a path to a folder
  kChoice,      // one of the words its name lists: on|off
  kAssignment,  // FELD=WERT with the fields of the command's record
  kCommand,     // a command's name, then its subcommands'
};

struct Argument {
  std::string name{};  // as the usage writes it: DATEI.hex, on|off, FELD=WERT
  WordKind kind = WordKind::kText;
  bool optional = false;  // [NAME]
  bool repeated = false;  // NAME ...
};

// What a global option is for: a command takes those that its run does something with.
enum class OptionUse {
  kOwn,            // a command's own option
  kEveryCommand,   // --help, --version: they stand in for the command's run
  kStationChoice,  // --station, --path
  kJson,           // --json
  kStations,       // where the stations come from and their trace: --sim..., --replay..., --trace
  kReport,         // --no-report
};

struct Option {
  std::string name{};   // --backup
  std::string value{};  // what it takes, ORDNER; empty for a flag
  std::string help{};
  WordKind kind = WordKind::kText;  // of its value
  std::string alias{};              // -h beside --help
  bool attached = false;            // --sim[=N]: a value only after '='
  OptionUse use = OptionUse::kOwn;

  bool Flag() const { return value.empty(); }
};

// A field of the record a service subcommand reads and writes, in wire order.
struct FieldHelp {
  std::string name{};
  std::string kind{};                 // what it takes: "16 Bit", "Wahrheitswert", "ss14|ss28"
  std::vector<std::string> values{};  // an enumeration's names, by ordinal
};

using CommandWords = std::span<const std::string>;

// A command, or a subcommand of service or handheld.
struct Command {
  std::string name{};
  std::vector<Argument> arguments{};
  std::vector<Option> options{};
  std::string summary{};  // one line, capitalised, no full stop
  std::string details{};  // its longer help; paragraphs apart by an empty line
  // A command's own: it takes its options from self.
  int (*run)(const CommandLine& line, const Command& self) = nullptr;
  // A service subcommand's: the command's options and the words after the subcommand's name.
  int (*runWords)(const CommandLine& line, const CommandArgs& args, CommandWords words) = nullptr;
  std::vector<Command> subcommands{};
  std::vector<FieldHelp> fields{};
  bool placeholder = false;  // its word is a value (ADR), not its name
  bool local = false;        // reaches no station, so needs no back-end: help
  // Whether a run leaves a report for its owner: what writes a station, or may.
  enum class Reports { kNever, kAlways, kWhenChanging };
  Reports reports = Reports::kNever;
  // Which of the global options it does something with, besides those of the back-end (a
  // command that reaches stations) and --no-report (one that leaves a report).
  bool takesStation = false;  // --station, --path
  bool takesJson = false;
  // Why it takes neither --station nor --path, for one who gives them; empty: the usual words.
  std::string withoutStation{};

  // Its options and those of its subcommands, each once: what one parse of its words knows.
  std::vector<Option> OptionsBelow() const;
  // Whether its run does something with the global option.
  bool Takes(const Option& global) const;
};

// The commands in the order the help lists them.
const std::vector<Command>& Commands();
// The options of every command, read wherever they stand.
const std::vector<Option>& GlobalOptions();

// The global options among a command line's words, by their names (an alias as the name it
// stands for), in order; the value of one is passed over.
std::vector<std::string> GlobalOptionsIn(std::span<const std::string> args);

// Why the command refuses one of the global options given, the first it does nothing with;
// empty when it does something with each.
std::string UntakenOption(const Command& command, std::span<const std::string> given);

// The names of commands (placeholders left out) and of options, for suggestions.
std::vector<std::string> NamesOf(std::span<const Command> commands);
std::vector<std::string> NamesOf(std::span<const Option> options);

// The command or subcommand the word names: by its name, else a placeholder.
const Command* FindCommand(std::span<const Command> commands, std::string_view word);

// A command and the subcommands down to the one meant, outermost first.
using CommandPath = std::vector<const Command*>;

// "handheld ADR testmode on|off [--mask N]": the names along the path, then the last one's
// arguments and options.
std::string Usage(const CommandPath& path);

// The command the first word names and the subcommands the next ones name, outermost first.
// strict: every word must name the next subcommand; otherwise the path ends at the first word
// that does not (the command's own words), and options are passed over.
std::optional<CommandPath> FindPath(CommandWords words, bool strict, std::string& error);

// The command's own words: its options as the table lists them, by name ("--name" flags,
// "--name VALUE" or "--name=VALUE" values), and the words that are not options. An option it
// does not list is an error, with the nearest name it does know.
std::optional<CommandArgs> SplitCommandArgs(const std::vector<std::string>& args,
                                            std::span<const Option> options, std::string& error);

}  // namespace tvx::cli
