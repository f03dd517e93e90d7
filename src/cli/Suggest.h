#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The known name a mistyped command, subcommand or option most likely meant.
namespace tvx::cli {

// The one known name within two typing mistakes of word (a letter wrong, missing, extra or two
// swapped; no more than half of its letters), or else the one that word begins; nullopt when
// none is near or two are equally near. Leading dashes and case do not count.
std::optional<std::string> Nearest(std::string_view word, std::span<const std::string> known);

// message with " Meinten Sie NAME?" as a sentence of its own when a known name is near.
std::string WithSuggestion(std::string message, std::string_view word,
                           std::span<const std::string> known);

}  // namespace tvx::cli
