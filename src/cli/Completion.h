#pragma once

#include <string>

// tvxboot's completion for bash, made from the command table: what each command and subcommand
// takes is offered where it may stand, and nothing else.
namespace tvx::cli {

// The script bash-completion loads for tvxboot: commands, subcommands, the options each takes,
// the values of those options, files for the file arguments and the fields of the records.
std::string BashCompletion();

}  // namespace tvx::cli
