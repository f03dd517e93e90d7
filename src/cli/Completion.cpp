/*
 * Turns the command table into the text of a bash completion script. Describe walks the command
 * tree depth first and appends bash case arms to a shared Tables; BashCompletion adds the root's
 * arm and the options' value kinds, wraps the arms into three lookup functions and puts the fixed
 * kFunctions behind them. Those functions find a node by the key Describe wrote and read its lists
 * from shell variables, so keys, kind words and variable names must agree on the C++ and the bash
 * side.
 */
#include "cli/Completion.h"

#include <string_view>
#include <vector>

#include "cli/CommandTable.h"

namespace tvx::cli {

namespace {

// The bash functions that read the tables below: the words before the cursor lead down the
// command tree, past options and their values; the word at the cursor is completed by what
// stands there. The line is split at blanks, not at readline's word breaks (= and :), and the
// replies are cut back to the part of the word that readline replaces.
constexpr char kFunctions[] = R"BASH(
# The node the word leads to from the node, else false.
_tvxboot_step() {
  _tvxboot_node "$1"
  local sub
  for sub in $_tvxboot_subs; do
    if [[ $sub == "$2" ]]; then
      echo "${1:+$1 }$2"
      return 0
    fi
  done
  if [[ -n $_tvxboot_number && $2 =~ ^(0[xX][[:xdigit:]]+|[[:digit:]]+)$ ]]; then
    echo "${1:+$1 }$_tvxboot_number"
    return 0
  fi
  return 1
}

# Adds the values of a kind that start with the text, each after the prefix.
_tvxboot_values() {
  local kind=$1 text=$2 prefix=$3 value
  local -a found=()
  case $kind in
  file:*)
    mapfile -t found < <(compgen -d -- "$text"; compgen -f -X "!${kind#file:}" -- "$text")
    compopt -o filenames 2>/dev/null
    ;;
  file)
    mapfile -t found < <(compgen -f -- "$text")
    compopt -o filenames 2>/dev/null
    ;;
  folder)
    mapfile -t found < <(compgen -d -- "$text")
    compopt -o filenames 2>/dev/null
    ;;
  choice:*)
    local choices=${kind#choice:}
    mapfile -t found < <(compgen -W "${choices//|/ }" -- "$text")
    ;;
  esac
  for value in "${found[@]}"; do
    _tvxboot_found+=("$prefix$value")
  done
}

_tvxboot() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words=()
  read -ra words <<<"$line"
  if [[ -z $line || $line == *[[:space:]] ]]; then
    words+=("")
  fi
  local full=${words[${#words[@]} - 1]}
  local keep=""
  if [[ $full == *"$cur" ]]; then
    keep=${full:0:${#full}-${#cur}}
  fi
  local node="" next="" value="" word kind i
  local -a rest=()
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    word=${words[i]}
    if [[ -n $value ]]; then
      value=""
    elif [[ $word == -* ]]; then
      kind=$(_tvxboot_value "${word%%=*}")
      if [[ $word != *=* && -n $kind && $kind != attached:* ]]; then
        value=$word
      fi
    elif [[ ${#rest[@]} -eq 0 ]] && next=$(_tvxboot_step "$node" "$word"); then
      node=$next
    else
      rest+=("$word")
    fi
  done

  _tvxboot_found=()
  if [[ -n $value ]]; then
    _tvxboot_values "$(_tvxboot_value "$value")" "$full" ""
  elif [[ $full == --*=* ]]; then
    kind=$(_tvxboot_value "${full%%=*}")
    _tvxboot_values "${kind#attached:}" "${full#*=}" "${full%%=*}="
  elif [[ $full == -* ]]; then
    _tvxboot_node "$node"
    mapfile -t _tvxboot_found < <(compgen -W "$_tvxboot_opts" -- "$full")
  else
    _tvxboot_node "$node"
    if [[ ${#rest[@]} -eq 0 && (-n $_tvxboot_subs || -n $_tvxboot_number) ]]; then
      mapfile -t _tvxboot_found < <(compgen -W "$_tvxboot_subs" -- "$full")
    else
      # The argument at this place; a repeated last one takes every word after it.
      local -a kinds=()
      read -ra kinds <<<"$_tvxboot_args"
      kind=""
      if [[ ${#rest[@]} -lt ${#kinds[@]} ]]; then
        kind=${kinds[${#rest[@]}]}
      elif [[ ${#kinds[@]} -gt 0 && ${kinds[${#kinds[@]} - 1]} == *+ ]]; then
        kind=${kinds[${#kinds[@]} - 1]}
      fi
      case ${kind%+} in
      command)
        local target=""
        for word in "${rest[@]}"; do
          next=$(_tvxboot_step "$target" "$word") || break
          target=$next
        done
        _tvxboot_node "$target"
        mapfile -t _tvxboot_found < <(compgen -W "$_tvxboot_subs" -- "$full")
        ;;
      assign)
        if [[ $full == *=* ]]; then
          local field=${full%%=*}
          _tvxboot_values "choice:$(_tvxboot_field "$node" "$field")" "${full#*=}" "$field="
        else
          mapfile -t _tvxboot_found < <(compgen -W "$(_tvxboot_field "$node")" -S = -- "$full")
          compopt -o nospace 2>/dev/null
        fi
        ;;
      *)
        _tvxboot_values "${kind%+}" "$full" ""
        ;;
      esac
    fi
  fi
  COMPREPLY=()
  for word in "${_tvxboot_found[@]}"; do
    COMPREPLY+=("${word:${#keep}}")
  done
}

complete -F _tvxboot tvxboot
)BASH";

// One blank between words, because the script splits the lists at blanks again (compgen -W, read
// -ra, an unquoted for). A word that held a blank would come out as two.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words)
    text += (text.empty() ? "" : " ") + word;
  return text;
}

// How a value of the kind is completed; empty where nothing can be offered.
std::string KindWord(WordKind kind, const std::string& name) {
  // The result must be one word without blanks, as Describe joins several of them into
  // _tvxboot_args.
  switch (kind) {
    case WordKind::kFile: {
      // DATEI.hex: files of that ending (and folders to reach them).
      const size_t dot = name.rfind('.');
      // The last dot counts: DATEI.hex gives "file:*.hex", from which the script makes the filter
      // "!*.hex", dropping files that do not match.
      return dot == std::string::npos ? "file" : "file:*" + name.substr(dot);
    }
    case WordKind::kFolder:
      return "folder";
    case WordKind::kChoice:
      return "choice:" + name;  // on|off
    case WordKind::kAssignment:
      return "assign";
    case WordKind::kCommand:
      return "command";
    case WordKind::kNumber:
    case WordKind::kText:
      break;
  }
  // A word rather than an empty string: it keeps the argument's place in _tvxboot_args, and for an
  // option it tells the script that a value follows. No arm of _tvxboot_values matches it, so
  // nothing is offered.
  return "none";
}

// Within single quotes bash expands nothing, so | and * in kind words stay literal. The text must
// not hold a single quote itself, as none is escaped here.
std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// A field can be named when it can be set; its values when they are a list.
bool Settable(const FieldHelp& field) {
  // Found by wording alone: a field whose kind text in the table loses "nur lesbar" is offered for
  // setting.
  return field.kind.find("nur lesbar") == std::string::npos;
}
std::vector<std::string> ValuesOf(const FieldHelp& field) {
  if (field.kind == "Wahrheitswert") return {"ja", "nein"};
  return field.values;
}

// Case arms gathered over the whole walk: nodes for _tvxboot_node, fields for _tvxboot_field.
// BashCompletion writes the function heads and ends around them.
struct Tables {
  std::string nodes;
  std::string fields;
};

// Appends the arms of the path's last command, then those of its subcommands. The path must not be
// empty, and key must be its names joined by blanks, as _tvxboot_step builds the same key from the
// words typed.
void Describe(const CommandPath& path, const std::string& key, Tables& tables) {
  const Command& top = *path.front();
  const Command& node = *path.back();
  std::vector<std::string> subs;
  std::string number;
  for (const Command& sub : node.subcommands) {
    // A placeholder is not offered as a word; the script enters it on a decimal or 0x number. With
    // ADR below handheld, "handheld 0x12" leads to the key "handheld ADR".
    if (sub.placeholder) {
      number = sub.name;
    } else {
      subs.push_back(sub.name);
    }
  }
  std::vector<std::string> options;
  for (const Option& global : GlobalOptions()) {
    // The outermost command decides, so a subcommand offers the same global options as its
    // command.
    if (!top.Takes(global)) continue;
    options.push_back(global.name);
    if (!global.alias.empty()) options.push_back(global.alias);
  }
  for (const Option& own : node.options)
    options.push_back(own.name);
  // One kind per argument, in order: the script picks by the count of words already typed. It
  // looks for the "+" on the last kind, which then serves the words beyond the list too.
  std::vector<std::string> arguments;
  for (const Argument& argument : node.arguments)
    arguments.push_back(KindWord(argument.kind, argument.name) + (argument.repeated ? "+" : ""));

  // Each arm sets all four variables. They are global in the shell, so one left out would keep the
  // value of the node looked up before.
  tables.nodes += "  " + Quoted(key) + ")\n";
  tables.nodes +=
      "    _tvxboot_subs=" + Quoted(Joined(subs)) + " _tvxboot_number=" + Quoted(number) + "\n";
  tables.nodes += "    _tvxboot_opts=" + Quoted(Joined(options)) + "\n";
  tables.nodes += "    _tvxboot_args=" + Quoted(Joined(arguments)) + "\n    ;;\n";

  // Only where FELD=WERT words stand.
  const bool assigns =
      !node.arguments.empty() && node.arguments.front().kind == WordKind::kAssignment;
  std::vector<std::string> names;
  for (const FieldHelp& field : node.fields) {
    if (!assigns || !Settable(field)) continue;
    names.push_back(field.name);
    const std::vector<std::string> values = ValuesOf(field);
    // The pattern is key:field, matching $1:$2 in _tvxboot_field. A field without listed values,
    // such as a plain number, gets no arm, but its name is still offered.
    if (!values.empty()) {
      tables.fields +=
          "  " + Quoted(key + ":" + field.name) + ") echo " + Quoted(Joined(values)) + " ;;\n";
    }
  }
  // With no field given, $2 is empty and the pattern ends at the colon: this arm lists the names.
  if (!names.empty())
    tables.fields += "  " + Quoted(key + ":") + ") echo " + Quoted(Joined(names)) + " ;;\n";

  for (const Command& sub : node.subcommands) {
    // A copy for each subcommand, so that siblings do not end up in one another's path.
    CommandPath longer = path;
    longer.push_back(&sub);
    Describe(longer, key + " " + sub.name, tables);
  }
}

}  // namespace

std::string BashCompletion() {
  Tables tables;
  std::vector<std::string> commands;
  // Before a command is typed there is none to ask Takes, so the root offers the global options
  // unfiltered.
  std::vector<std::string> all;
  for (const Option& global : GlobalOptions()) {
    all.push_back(global.name);
    if (!global.alias.empty()) all.push_back(global.alias);
  }
  for (const Command& command : Commands()) {
    if (!command.placeholder) commands.push_back(command.name);
    Describe({&command}, command.name, tables);
  }

  std::string values;
  std::vector<const Option*> options;
  for (const Option& global : GlobalOptions())
    options.push_back(&global);
  // Copies, since OptionsBelow returns a temporary vector. The list is filled completely before
  // addresses are taken from it below; a later push_back could move the elements and leave the
  // pointers dangling.
  std::vector<Option> below;
  for (const Command& command : Commands()) {
    for (const Option& own : command.OptionsBelow())
      below.push_back(own);
  }
  for (const Option& own : below)
    options.push_back(&own);
  std::vector<std::string> seen;
  for (const Option* option : options) {
    // A flag gets no arm: _tvxboot_value then prints nothing, and the script does not take the
    // next word for a value.
    if (option->Flag()) continue;
    bool known = false;
    for (const std::string& name : seen)
      known = known || name == option->name;
    // The lookup goes by name alone, whatever the command. Of options sharing a name the first
    // one's kind holds, and the global ones come first.
    if (known) continue;
    seen.push_back(option->name);
    // With "attached:" the script does not pass over the following word as the value; it strips
    // the prefix when completing after '='.
    values +=
        "  " + option->name + ") echo " +
        Quoted((option->attached ? "attached:" : "") + KindWord(option->kind, option->value)) +
        " ;;\n";
  }

  std::string out =
      "# bash completion for tvxboot, made from its command table when tvxboot was built.\n\n";
  out +=
      "# The node of the command tree that a command's words reach: its subcommands (and the\n"
      "# one a number stands for), the options it takes and the kinds of its arguments.\n";
  out += "_tvxboot_node() {\n  case $1 in\n";
  // The empty key is the root, where the script's walk starts.
  out += "  '')\n    _tvxboot_subs=" + Quoted(Joined(commands)) + " _tvxboot_number=''\n";
  out += "    _tvxboot_opts=" + Quoted(Joined(all)) + "\n    _tvxboot_args=''\n    ;;\n";
  out += tables.nodes;
  // A key without an arm clears the four variables, so that nothing is left over from an earlier
  // lookup.
  out +=
      "  *)\n    _tvxboot_subs='' _tvxboot_number='' _tvxboot_opts='' _tvxboot_args=''\n"
      "    ;;\n  esac\n}\n\n";
  out += "# What an option takes after it; attached: only after '='; nothing for a flag.\n";
  out += "_tvxboot_value() {\n  case $1 in\n" + values + "  esac\n}\n\n";
  out += "# NODE: the fields its FELD=WERT may name; NODE FIELD: the values of that field.\n";
  out += "_tvxboot_field() {\n  case $1:$2 in\n" + tables.fields + "  esac\n}\n";
  // The fixed part ends with the complete call that registers _tvxboot. It calls the three
  // functions above only when a completion runs.
  return out + kFunctions;
}

}  // namespace tvx::cli
