#pragma once

// What the help tests and the man page test read the texts with.
#include <functional>
#include <string>

#include "cli/CommandTable.h"
#include "cli/Help.h"

namespace tvx::cli::testing {

// Words apart by single spaces, whatever line breaks and indents the text was set with.
inline std::string Flat(const std::string& text) {
  std::string spaced = text;
  for (size_t at = spaced.find(kKeep); at != std::string::npos; at = spaced.find(kKeep, at))
    spaced.replace(at, sizeof kKeep - 1, " ");
  std::string flat;
  for (const char c : spaced) {
    const bool space = c == ' ' || c == '\n';
    if (space && (flat.empty() || flat.back() == ' ')) continue;
    flat += space ? ' ' : c;
  }
  return flat;
}

inline bool Holds(const std::string& text, const std::string& part) {
  return Flat(text).find(Flat(part)) != std::string::npos;
}

// Every command and subcommand of the table, with the words that name it.
inline void EachCommand(const std::function<void(const CommandPath&, const std::string&)>& visit) {
  std::function<void(const CommandPath&, const std::string&)> walk = [&](const CommandPath& path,
                                                                         const std::string& words) {
    visit(path, words);
    for (const Command& sub : path.back()->subcommands) {
      CommandPath longer = path;
      longer.push_back(&sub);
      walk(longer, words + " " + sub.name);
    }
  };
  for (const Command& command : Commands())
    walk({&command}, command.name);
}

}  // namespace tvx::cli::testing
