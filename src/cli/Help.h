#pragma once

#include <string>
#include <vector>

#include "cli/CommandTable.h"

// tvxboot's help, made from the command table: the general one and each command's own.
namespace tvx::cli {

// tvxboot --help: the call, the commands with a line each, the options of every command, the
// exit codes.
std::string GeneralHelp();

// One command or subcommand alone: its call, what it does, its options and subcommands.
std::string CommandHelp(const CommandPath& path);

// Prints the help the words ask for: none the general help, else that of the command and
// subcommands they name (strict: nothing else). The exit code; an unknown name is an error.
int PrintHelp(CommandWords words, bool strict);

// ---- What the help and the man page both write ----------------------------------------------

// The summary as a sentence.
std::string Sentence(const std::string& summary);
// A command's longer help, paragraph by paragraph.
std::vector<std::string> Paragraphs(const std::string& details);
// "-h, --help", "--backup ORDNER", "--sim[=N]".
std::string OptionHead(const Option& option);

// Fields of the same kind in a row, written once with it: "A, B (16 Bit)".
struct FieldGroup {
  std::vector<std::string> names;
  std::string kind;
  std::vector<std::string> values;  // an enumeration's names
};
std::vector<FieldGroup> FieldGroups(const std::vector<FieldHelp>& fields);

// A space the help and the man page never break a line at.
inline constexpr char kKeep[] = "\u00A0";

}  // namespace tvx::cli
