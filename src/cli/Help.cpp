#include "cli/Help.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "cli/Commands.h"

namespace tvx::cli {

namespace {

// Lines fit a terminal of 80 columns.
constexpr size_t kWidth = 79;
// Where the help of an option or a subcommand starts.
constexpr size_t kColumn = 26;

constexpr char kIntro[] =
    "Travonix-Zentralen (Stationen) an diesem Rechner: anzeigen, aktualisieren, mit einer "
    "Firmware-Datei beschreiben oder vergleichen.";

constexpr char kExitCodes[] = R"(Rückgabewerte:
  0  Erfolg
  1  der Vorgang ist fehlgeschlagen
  2  falscher Aufruf oder ungültige Eingabe (nichts wurde an eine Station
     geschickt)
  3  keine Station gefunden
  130, 143  mit Strg-C oder SIGTERM abgebrochen: an der nächsten sicheren
     Stelle, nie mitten in einem Sektor; ein zweites Strg-C beendet sofort
Fehler stehen auf der Standardfehlerausgabe; sie nennen die Station und sagen,
wie es um sie steht.
)";

// Columns on the terminal: UTF-8 continuation bytes take none.
size_t Columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string Spaces(size_t n) {
  return std::string(n, ' ');
}

// The text's words filled into lines of at most kWidth columns, each but the first indented;
// the first starts with head, or with the indent when head is wider than it leaves room for.
std::string Fill(std::string_view text, size_t indent, const std::string& head = "") {
  std::string out;
  std::string line = head;
  if (Columns(head) + 2 > indent && !head.empty()) {
    out += head + "\n";
    line.clear();
  }
  if (line.empty()) line = Spaces(indent);
  line += Spaces(indent - std::min(indent, Columns(line)));
  bool empty = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!empty && Columns(line) + 1 + Columns(word) > kWidth) {
      out += line + "\n";
      line = Spaces(indent);
      empty = true;
    }
    line += (empty ? "" : " ") + std::string(word);
    empty = false;
  }
  out += line + "\n";
  // What was kept together is shown as the space it is.
  for (size_t at = out.find(kKeep); at != std::string::npos; at = out.find(kKeep, at))
    out.replace(at, sizeof kKeep - 1, " ");
  return out;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string FieldText(const std::vector<FieldHelp>& fields) {
  std::vector<std::string> groups;
  for (const FieldGroup& group : FieldGroups(fields)) {
    // A kind stays whole, beside its last field; only a list of names may be broken.
    std::string kind;
    for (const char c : group.kind)
      kind += c == ' ' ? std::string(kKeep) : std::string(1, c);
    if (!group.values.empty()) kind = Joined(group.values, ", ");
    groups.push_back(Joined(group.names, ", ") + kKeep + "(" + kind + ")");
  }
  return "Felder: " + Joined(groups, ", ") + ".";
}

// The command in the list of the general help: its name and its words.
std::string ListHead(const Command& command) {
  if (!command.subcommands.empty()) return command.name + " ...";
  std::string head = command.name;
  for (const Argument& argument : command.arguments) {
    const std::string word = argument.name + (argument.repeated ? " ..." : "");
    head += " " + (argument.optional ? "[" + word + "]" : word);
  }
  return head;
}

// Heads and their help in two columns, the second as far right as the widest head needs.
std::string TwoColumns(const std::vector<std::pair<std::string, std::string>>& rows, size_t most) {
  size_t widest = 0;
  for (const auto& [head, help] : rows)
    widest = std::max(widest, Columns(head));
  const size_t column = std::min(most, 2 + widest + 2);
  std::string out;
  for (const auto& [head, help] : rows)
    out += Fill(help, column, "  " + head);
  return out;
}

std::string OptionRows(const std::vector<Option>& options, size_t most) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Option& option : options)
    rows.emplace_back(OptionHead(option), option.help);
  return TwoColumns(rows, most);
}

// A subcommand's lines in the help of its command: its call, then what it does, its options
// and its fields beside it; one with subcommands of its own heads theirs.
std::string SubcommandLines(const CommandPath& path) {
  const Command& sub = *path.back();
  if (!sub.subcommands.empty()) {
    std::string out = Fill(sub.summary + ":", 0);
    for (const std::string& paragraph : Paragraphs(sub.details))
      out += Fill(paragraph, 0);
    for (const Command& below : sub.subcommands) {
      CommandPath longer = path;
      longer.push_back(&below);
      out += SubcommandLines(longer);
    }
    return out;
  }
  std::string text = Sentence(sub.summary);
  for (const std::string& paragraph : Paragraphs(sub.details))
    text += " " + paragraph;
  std::string out = Fill(text, kColumn, "  " + Usage(path));
  for (const Option& option : sub.options)
    out += Fill(OptionHead(option) + ": " + option.help, kColumn);
  if (!sub.fields.empty()) out += Fill(FieldText(sub.fields), kColumn);
  return out;
}

// Which of the options before or after the command it takes; the others it refuses.
std::string TakenGlobals(const Command& command) {
  std::vector<std::string> names;
  for (const Option& global : GlobalOptions()) {
    if (global.use != OptionUse::kEveryCommand && command.Takes(global))
      names.push_back(global.name);
  }
  const std::string head = "Von den Optionen vor oder nach dem Befehl (tvxboot --help) nimmt " +
                           command.name + (names.empty() ? " keine" : "");
  return head + (names.empty() ? "." : ": " + Joined(names, ", ") + ".");
}

}  // namespace

std::string Sentence(const std::string& summary) {
  return summary.ends_with(".") ? summary : summary + ".";
}

std::vector<std::string> Paragraphs(const std::string& details) {
  std::vector<std::string> paragraphs;
  size_t start = 0;
  while (start < details.size()) {
    size_t end = details.find("\n\n", start);
    if (end == std::string::npos) end = details.size();
    std::string paragraph = details.substr(start, end - start);
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    if (!paragraph.empty()) paragraphs.push_back(paragraph);
    start = end + 2;
  }
  return paragraphs;
}

std::string OptionHead(const Option& option) {
  std::string head = option.alias.empty() ? option.name : option.alias + ", " + option.name;
  if (option.Flag()) return head;
  return head + (option.attached ? "[=" + option.value + "]" : " " + option.value);
}

std::vector<FieldGroup> FieldGroups(const std::vector<FieldHelp>& fields) {
  std::vector<FieldGroup> groups;
  for (const FieldHelp& field : fields) {
    if (groups.empty() || groups.back().kind != field.kind) {
      groups.push_back({{}, field.kind, field.values});
    }
    groups.back().names.push_back(field.name);
  }
  return groups;
}

std::string GeneralHelp() {
  std::string out = "Aufruf: tvxboot [OPTIONEN] BEFEHL [ARGUMENTE]\n\n";
  out += Fill(kIntro, 0) + "\nBefehle:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Command& command : Commands())
    rows.emplace_back(ListHead(command), command.summary);
  out += TwoColumns(rows, kColumn);
  out += Fill(
      "tvxboot help BEFEHL oder tvxboot BEFEHL --help zeigt einen Befehl im Einzelnen, mit "
      "seinen Optionen und Unterbefehlen.",
      0);
  out += "\nOptionen (vor oder nach dem Befehl):\n";
  out += OptionRows(GlobalOptions(), kColumn);
  return out + "\n" + kExitCodes;
}

std::string CommandHelp(const CommandPath& path) {
  const Command& command = *path.back();
  std::string out = "Aufruf: tvxboot [OPTIONEN] " + Usage(path) + "\n\n";
  out += Fill(Sentence(command.summary), 0);
  for (const std::string& paragraph : Paragraphs(command.details))
    out += "\n" + Fill(paragraph, 0);
  if (!command.fields.empty()) out += "\n" + Fill(FieldText(command.fields), 0);
  if (!command.options.empty()) out += "\nOptionen:\n" + OptionRows(command.options, kColumn);
  if (!command.subcommands.empty()) {
    out += "\nUnterbefehle:\n";
    for (const Command& sub : command.subcommands) {
      CommandPath longer = path;
      longer.push_back(&sub);
      out += SubcommandLines(longer);
    }
  }
  return out + "\n" + Fill(TakenGlobals(*path.front()), 0);
}

int PrintHelp(CommandWords words, bool strict) {
  if (words.empty()) {
    std::fputs(GeneralHelp().c_str(), stdout);
    return kSuccess;
  }
  std::string error;
  const auto path = FindPath(words, strict, error);
  if (!path) return Fail(kUsage, error);
  std::fputs(CommandHelp(*path).c_str(), stdout);
  return kSuccess;
}

int RunHelp(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.options, error);
  if (!args) return Fail(kUsage, error);
  return PrintHelp(args->words, true);
}

}  // namespace tvx::cli
