#pragma once

#include <optional>
#include <string>

// tvxboot's man page: its command list made from the command table, as the help is.
namespace tvx::cli {

// The section BEFEHLE in roff: each command with its call, what it does, its options and its
// subcommands.
std::string ManCommands();

// The page: the template with its line @COMMANDS@ replaced by the command list; nullopt when
// the template has no such line, or more than one.
std::optional<std::string> ManPage(const std::string& page);

}  // namespace tvx::cli
