#include "cli/ManPage.h"

#include <algorithm>
#include <cctype>

#include "cli/CommandTable.h"
#include "cli/Help.h"

namespace tvx::cli {

namespace {

constexpr char kMarker[] = "@COMMANDS@";

bool Lower(char c) {
  return std::islower(static_cast<unsigned char>(c)) != 0;
}
bool Upper(char c) {
  return std::isupper(static_cast<unsigned char>(c)) != 0;
}

// A name as written on the command line: its dashes are minus signs, to be typed as they show.
std::string Typed(const std::string& name) {
  std::string out;
  for (const char c : name)
    out += c == '-' ? "\\-" : std::string(1, c);
  return out;
}

std::string Bold(const std::string& name) {
  return "\\fB" + Typed(name) + "\\fR";
}
std::string Italic(const std::string& name) {
  return "\\fI" + Typed(name) + "\\fR";
}

// Running text: backslashes shown as such, options in bold, names in CamelCase never
// hyphenated, the kept spaces unbreakable, and no line taken for a request.
std::string Text(const std::string& text) {
  std::string out;
  size_t i = 0;
  bool wordStart = true;
  while (i < text.size()) {
    const char c = text[i];
    if (wordStart && text.compare(i, 2, "--") == 0 && i + 2 < text.size() && Lower(text[i + 2])) {
      size_t end = i + 2;
      while (end < text.size() && (Lower(text[end]) || text[end] == '-'))
        ++end;
      out += Bold(text.substr(i, end - i));
      i = end;
      wordStart = false;
      continue;
    }
    // \% keeps a word whole only at its very start, before any bracket.
    if (i == 0 || text[i - 1] == ' ') {
      const size_t end = std::min(text.find(' ', i), text.size());
      bool camel = false;
      for (size_t k = i; k + 1 < end; ++k)
        camel = camel || (Lower(text[k]) && Upper(text[k + 1]));
      if (camel) out += "\\%";
    }
    if (text.compare(i, sizeof kKeep - 1, kKeep) == 0) {
      out += "\\ ";
      i += sizeof kKeep - 1;
      wordStart = false;
      continue;
    }
    out += c == '\\' ? std::string("\\e") : std::string(1, c);
    wordStart = c == ' ' || c == '(' || c == '"';
    ++i;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out + "\n";
}

std::string Word(const Argument& argument) {
  std::string word;
  if (argument.kind == WordKind::kChoice) {
    // Each choice is typed as it stands.
    size_t start = 0;
    while (start <= argument.name.size()) {
      size_t end = argument.name.find('|', start);
      if (end == std::string::npos) end = argument.name.size();
      word += (start == 0 ? "" : "|") + Bold(argument.name.substr(start, end - start));
      start = end + 1;
    }
  } else {
    word = Italic(argument.name);
  }
  if (argument.repeated) word += " ...";
  return argument.optional ? "[" + word + "]" : word;
}

std::string OptionHeading(const Option& option) {
  std::string heading = option.alias.empty() ? "" : Bold(option.alias) + ", ";
  heading += Bold(option.name);
  if (option.Flag()) return heading;
  return heading +
         (option.attached ? "[=" + Italic(option.value) + "]" : " " + Italic(option.value));
}

// The call as the help writes it (Usage), with its fonts.
std::string Heading(const CommandPath& path) {
  std::string heading;
  for (const Command* command : path)
    heading += (heading.empty() ? "" : " ") +
               (command->placeholder ? Italic(command->name) : Bold(command->name));
  const Command& last = *path.back();
  for (const Argument& argument : last.arguments)
    heading += " " + Word(argument);
  if (last.arguments.empty() && !last.subcommands.empty()) {
    heading += " " + Italic("UNTERBEFEHL") + " [" + Italic("ARGUMENTE") + "]";
  }
  for (const Option& option : last.options)
    heading += " [" + OptionHeading(option) + "]";
  return heading + "\n";
}

std::string FieldList(const std::vector<FieldHelp>& fields) {
  std::string list;
  for (const FieldGroup& group : FieldGroups(fields)) {
    std::string names;
    for (const std::string& name : group.names)
      names += (names.empty() ? "\\%" : ", \\%") + name;
    // \% at a word's start keeps it whole; inside one it would be a place to break it.
    std::string kind;
    if (group.values.empty()) {
      kind = group.kind;
    } else {
      for (const std::string& value : group.values)
        kind += (kind.empty() ? "" : ", \\%") + value;
    }
    list += (list.empty() ? "" : ", ") + names + " \\%(" + kind + ")";
  }
  return "Felder: " + list + ".\n";
}

std::string Entries(const CommandPath& path);

std::string Entry(const CommandPath& path) {
  const Command& command = *path.back();
  std::string out = ".TP\n" + Heading(path) + Text(Sentence(command.summary));
  const std::vector<std::string> paragraphs = Paragraphs(command.details);
  for (size_t i = 0; i < paragraphs.size(); ++i)
    out += (i == 0 ? "" : ".IP\n") + Text(paragraphs[i]);
  if (!command.fields.empty()) out += ".IP\n" + FieldList(command.fields);
  if (!command.options.empty()) {
    out += ".RS\n";
    for (const Option& option : command.options)
      out += ".TP\n" + OptionHeading(option) + "\n" + Text(option.help);
    out += ".RE\n";
  }
  if (command.subcommands.empty()) return out;
  // A command's subcommands stand below it; those of a subcommand beside it, not deeper still.
  return path.size() == 1 ? out + ".RS\n" + Entries(path) + ".RE\n" : out + Entries(path);
}

std::string Entries(const CommandPath& path) {
  std::string out;
  for (const Command& sub : path.back()->subcommands) {
    CommandPath longer = path;
    longer.push_back(&sub);
    out += Entry(longer);
  }
  return out;
}

}  // namespace

std::string ManCommands() {
  std::string out;
  for (const Command& command : Commands())
    out += Entry({&command});
  return out;
}

std::optional<std::string> ManPage(const std::string& page) {
  const std::string line = std::string(kMarker) + "\n";
  const size_t at = page.find(line);
  if (at == std::string::npos || (at != 0 && page[at - 1] != '\n') ||
      page.find(line, at + 1) != std::string::npos) {
    return std::nullopt;
  }
  return page.substr(0, at) + ManCommands() + page.substr(at + line.size());
}

}  // namespace tvx::cli
