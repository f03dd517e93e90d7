// service: the station's EEPROM records, status data, auto-inform flags and feedback-bus
// requests, read and written by field name.
#include "cli/ServiceCommands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/Commands.h"
#include "cli/RecordBackup.h"
#include "cli/RecordFields.h"
#include "cli/Stations.h"
#include "cli/Suggest.h"
#include "cli/Values.h"

namespace tvx::cli {

namespace {

// The end of the message for a station that does not run its application.
constexpr char kOnlyThere[] = "ihre Dienstbefehle gibt es nur dort.";

using device::TDevice;
using device::TEEPromDCCSettings;
using device::TEEPromSecurity;
using device::TEEPromSettings;
using device::TNetworkChildren;
using device::TRailComData;
using device::TSystemStateData;
using device::TWirelessModuleVersion;
// Fields in the order the record has them.
using json = nlohmann::ordered_json;
// A subcommand's own words, after its name.
using Words = std::span<const std::string>;

constexpr const char* kHint = " (tvxboot --help service zeigt die Dienstbefehle)";

// The form of std::equal with four iterators also compares lengths, so a prefix does not match.
// The casts are needed because tolower is undefined for negative char values, which the bytes of
// umlauts can be.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The text may come from the station: whatever is not valid UTF-8 must not stop the output.
std::string Dump(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

template <typename Record>
void Print(const CommandLine& line, const Record& record) {
  if (line.json) {
    std::printf("%s\n", Dump(JsonOf(record)).c_str());
    return;
  }
  for (const auto& [name, text] : TextRows(record))
    std::printf("%s: %s\n", name.c_str(), text.c_str());
}

// ---- Values from the command line ------------------------------------------------------------

bool Parse(std::string_view text, bool& out, std::string& why) {
  // Compared through SameName, so "JA" and "True" are accepted as well. A number other than 1 or 0
  // is refused instead of being taken as true.
  for (const char* yes : {"ja", "true", "1"}) {
    if (SameName(text, yes)) {
      out = true;
      return true;
    }
  }
  for (const char* no : {"nein", "false", "0"}) {
    if (SameName(text, no)) {
      out = false;
      return true;
    }
  }
  why = "kein Wahrheitswert (ja, nein, true, false, 1 oder 0)";
  return false;
}

// A Boolean named on the command line is written as 0 or 1, whatever byte the station held.
bool Parse(std::string_view text, device::TBooleanByte& out, std::string& why) {
  // Goes through a plain bool, which selects the overload above. On failure out keeps its old
  // byte.
  bool value = false;
  if (!Parse(text, value, why)) return false;
  out = value;
  return true;
}

template <typename T>
requires std::is_integral_v<T>
bool Parse(std::string_view text, T& out, std::string& why) {
  return ParseNumber(text, out, why);
}

// By name, or by ordinal within the named values.
template <typename E>
requires std::is_enum_v<E>
bool Parse(std::string_view text, E& out, std::string& why) {
  // out is passed merely to select the list of names; its current value plays no part.
  const auto names = NamesOf(out);
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameName(text, names[i])) {
      out = static_cast<E>(i);
      return true;
    }
  }
  unsigned ordinal = 0;
  std::string ignored;
  // Ordinals without a name are refused here, although NameOf tolerates them when reading: for
  // TSpeedSteps "2" becomes ss128 and "3" is an error. The reason from ParseNumber is dropped,
  // because the list of permitted values built below tells the user more.
  if (ParseNumber(text, ordinal, ignored) && ordinal < names.size()) {
    out = static_cast<E>(ordinal);
    return true;
  }
  why = "unbekannter Wert; erlaubt sind";
  // Yields for example "unbekannter Wert; erlaubt sind ss14 (0), ss28 (1), ss128 (2)".
  for (size_t i = 0; i < names.size(); ++i)
    why += std::string(i == 0 ? " " : ", ") + names[i] + " (" + std::to_string(i) + ")";
  return false;
}

// Apply compiles a Parse call for every field of a record, byte arrays included, so this overload
// has to exist. Naming such a field ends in this message, which Apply puts after the field and its
// value.
template <size_t N>
bool Parse(std::string_view, std::array<uint8_t, N>&, std::string& why) {
  why = "wird unverändert übernommen und lässt sich nicht setzen";
  return false;
}

struct Assignment {
  std::string field;
  std::string value;
};

// FIELD=VALUE words; a field named twice is a mistake, not a last-one-wins.
bool SplitAssignments(const char* command, Words words, std::vector<Assignment>& assignments,
                      std::string& error) {
  for (const std::string& word : words) {
    // The first equals sign separates: "Code=a=b" has the value "a=b". An empty value as in
    // "Code=" passes here and is left to Parse to judge, while "=5" is refused because it names no
    // field.
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = std::string(command) + ": " + word + " ist keine Zuweisung FELD=WERT";
      return false;
    }
    Assignment assignment{word.substr(0, equals), word.substr(equals + 1)};
    // Uses the same comparison as Apply, so "code=1 Code=2" counts as naming the field twice. The
    // field names themselves are not checked until Apply.
    for (const Assignment& earlier : assignments) {
      if (SameName(earlier.field, assignment.field)) {
        error = std::string(command) + ": das Feld " + assignment.field + " ist zweimal genannt";
        return false;
      }
    }
    assignments.push_back(std::move(assignment));
  }
  return true;
}

template <typename Record>
std::string FieldList(const Record& record) {
  std::string list;
  // The visitor ignores the value, so the contents of the record do not matter; it only supplies
  // the type.
  Fields(record, [&](const char* name, const auto&) {
    list += (list.empty() ? "" : ", ") + std::string(name);
  });
  return list;
}

// Sets the named fields; false with a message naming the field when a name or value is wrong.
template <typename Record>
bool Apply(Record& record, const char* command, const std::vector<Assignment>& assignments,
           std::string& error) {
  // error must be empty on entry, because the check at the end of each pass reads it to detect a
  // failure. On false the record may already hold some of the new values, so a caller must not use
  // it any further.
  for (const Assignment& assignment : assignments) {
    bool found = false;
    Fields(record, [&](const char* name, auto& value) {
      // Fields cannot be stopped half way, so the visits after a match return here. The lambda is
      // instantiated once per field type, which is how the matching Parse overload is chosen at
      // compile time.
      if (found || !SameName(name, assignment.field)) return;
      found = true;
      std::string why;
      if (!Parse(assignment.value, value, why)) {
        // Uses the record's own spelling of the name, not the user's: "code=x" is reported as
        // "Code=x".
        error = std::string(command) + ": " + name + "=" + assignment.value + ": " + why;
      }
    });
    if (!found) {
      error = std::string(command) + " hat kein Feld " + assignment.field + "; die Felder sind " +
              FieldList(record);
    }
    if (!error.empty()) return false;
  }
  return true;
}

// ---- Talking to the station ------------------------------------------------------------------

int NotDelivered(const char* what) {
  // what completes a German sentence and has to be in the accusative, for example "ihre
  // Einstellungen".
  return Fail(kFailed, std::string("Die Station hat ") + what + " nicht geliefert.");
}

int NotSent() {
  return Fail(kFailed, "Die Anfrage ließ sich nicht an die Station schicken.");
}

// Ties a subcommand to the pair of TDevice methods for one record type. The template parameter
// makes sure that read and write handle the same record, and RunRecord is written once for all
// three constants below.
template <typename Record>
struct RecordCommand {
  const char* name;
  const char* what;  // for messages: "ihre Einstellungen"
  bool (TDevice::*read)(Record&);
  bool (TDevice::*write)(const Record&);
};

constexpr RecordCommand<TEEPromSecurity> kSecurity{
    "security", "ihre Sicherheitsgrenzen", &TDevice::TVX_ReadSecurity, &TDevice::TVX_WriteSecurity};
constexpr RecordCommand<TEEPromSettings> kSettings{
    "settings", "ihre Einstellungen", &TDevice::TVX_ReadSettings, &TDevice::TVX_WriteSettings};
constexpr RecordCommand<TEEPromDCCSettings> kDcc{
    "dcc", "ihre DCC-Einstellungen", &TDevice::TVX_ReadDCCSettings, &TDevice::TVX_WriteDCCSettings};

// The write is only queued, so the record read back afterwards is the proof that it took.
template <typename Record>
int RunRecord(const CommandLine& line, Words words, const RecordCommand<Record>& command) {
  std::string error;
  std::vector<Assignment> assignments;
  // A trial run on a blank record: names and values are judged before a station is opened, so a
  // typing error ends with kUsage and nothing is sent. The blank record itself is then discarded.
  Record checked{};
  if (!SplitAssignments(command.name, words, assignments, error) ||
      !Apply(checked, command.name, assignments, error)) {
    return Fail(kUsage, error + kHint);
  }
  const bool writing = !assignments.empty();
  std::unique_ptr<Station> station;
  // A result other than 0 is the exit code to return; with 0 the station is open. writing tells
  // the function whether this call is going to change the station.
  if (const int code = OpenRunningStation(line, writing, kOnlyThere, station)) return code;
  TDevice& model = *station->device;

  Record record;
  // Also read before a write, because the station takes the record as a whole: fields that are not
  // named must go back with the values they have now.
  if (!(model.*command.read)(record)) return NotDelivered(command.what);
  if (!writing) {
    Print(line, record);
    return kSuccess;
  }
  // The result can be ignored: the same assignments passed on the blank record, and parsing does
  // not depend on what a field held before.
  Apply(record, command.name, assignments, error);
  if (!(model.*command.write)(record)) return NotSent();
  Record readBack;
  // The record may have been written even so, which is why this is a failure with its own message
  // and not NotDelivered.
  if (!(model.*command.read)(readBack)) {
    return Fail(kFailed,
                std::string("Geschrieben, aber die Station hat ") + command.what +
                    " danach nicht geliefert; ob sie das Schreiben übernommen hat, ist offen.");
  }
  // Shows what the station reports, not what was asked for, and does so even when the comparison
  // below fails. With --json the document is therefore printed in both cases.
  Print(line, readBack);
  // Compares the encoded bytes and not the printed fields, so a difference that both records would
  // print alike is noticed too.
  if (Encode(readBack) == Encode(record)) return kSuccess;
  std::string differences;
  const auto wanted = TextRows(record);
  const auto got = TextRows(readBack);
  for (size_t i = 0; i < wanted.size() && i < got.size(); ++i) {
    // Reports go by the printed text, one part per differing field, such as "DefaultSpeedSteps
    // ss28 (1) statt ss128 (2)".
    if (wanted[i].second == got[i].second) continue;
    differences += (differences.empty() ? "" : ", ") + wanted[i].first + " " + got[i].second +
                   " statt " + wanted[i].second;
  }
  // Reached when the encodings differ but every field prints the same.
  if (differences.empty()) differences = "die Bytes weichen ab";
  return Fail(kFailed,
              std::string("Die Station hat den Datensatz nicht übernommen; zurückgelesen: ") +
                  differences + ".");
}

// The serial number and the auto-inform flags: one 32-bit value each.
struct ValueCommand {
  // The counterpart of RecordCommand for a single number: field is the label in the text output
  // and the key in the JSON, what completes the messages.
  const char* name;
  const char* field;
  const char* what;
  bool (TDevice::*read)(uint32_t&);
  bool (TDevice::*write)(uint32_t);
};

constexpr ValueCommand kSerial{"serial", "SerialNumber", "ihre Seriennummer",
                               &TDevice::TVX_ReadSerialNumber, &TDevice::TVX_WriteSerialNumber};
constexpr ValueCommand kAutoInform{"autoinform", "AutoInformFlags", "ihre Auto-Inform-Flags",
                                   &TDevice::TVX_GetAutoInformFlags,
                                   &TDevice::TVX_SetAutoInformFlags};

void PrintValue(const CommandLine& line, const ValueCommand& command, uint32_t value) {
  if (line.json) {
    // JSON carries the plain number, while the text below shows it in hex and in decimal. The
    // double braces make an object with one key.
    std::printf("%s\n", Dump(json{{command.field, value}}).c_str());
  } else {
    std::printf("%s: %s (%u)\n", command.field, Hex(value, 8).c_str(), value);
  }
}

// Without a word it reads; with one it writes and reads back. The checks on the words come first,
// so a wrong number ends with kUsage before a station is opened.
int RunValue(const CommandLine& line, Words words, const ValueCommand& command) {
  if (words.size() > 1) {
    return Fail(kUsage, std::string(command.name) + " nimmt höchstens einen Wert, nicht " +
                            words[1] + kHint);
  }
  uint32_t wanted = 0;
  std::string why;
  if (!words.empty() && !ParseNumber(words[0], wanted, why)) {
    return Fail(kUsage, std::string(command.name) + ": " + words[0] + ": " + why + kHint);
  }
  const bool writing = !words.empty();
  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, writing, kOnlyThere, station)) return code;
  TDevice& model = *station->device;

  // Unlike RunRecord, this needs no read before the write: the new number replaces the whole
  // value, so there is nothing to preserve.
  if (writing && !(model.*command.write)(wanted)) return NotSent();
  uint32_t value = 0;
  if (!(model.*command.read)(value)) {
    // A plain read that fails leaves nothing in doubt. After a write the outcome is open, and the
    // message has to say so.
    if (!writing) return NotDelivered(command.what);
    return Fail(kFailed,
                std::string("Geschrieben, aber die Station hat ") + command.what +
                    " danach nicht geliefert; ob sie das Schreiben übernommen hat, ist offen.");
  }
  PrintValue(line, command, value);
  // The value read back has already been printed at this point; the comparison decides the exit
  // code.
  if (writing && value != wanted) {
    return Fail(kFailed, "Die Station hat den Wert nicht übernommen; zurückgelesen: " +
                             Hex(value, 8) + " statt " + Hex(wanted, 8) + ".");
  }
  return kSuccess;
}

// Callers treat any nonzero result as an exit code to return at once, so this relies on kSuccess
// being 0.
int NoArguments(const char* name, Words words) {
  if (words.empty()) return kSuccess;
  return Fail(kUsage, std::string(name) + " nimmt kein Argument, nicht " + words[0] + kHint);
}

// The shared path of the commands that read one record without arguments. The type of Record
// follows from the method passed as read, and with it the Fields overload that Print uses.
template <typename Record>
int RunStatus(const CommandLine& line, Words words, const char* name, const char* what,
              bool (TDevice::*read)(Record&)) {
  if (const int code = NoArguments(name, words)) return code;
  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, false, kOnlyThere, station)) return code;
  Record record;
  // The operator ->* is not offered by the standard smart pointers, hence the raw pointer from
  // get().
  if (!(station->device.get()->*read)(record)) return NotDelivered(what);
  Print(line, record);
  return kSuccess;
}

int RunChildren(const CommandLine& line, Words words) {
  if (const int code = NoArguments("children", words)) return code;
  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, false, kOnlyThere, station)) return code;
  TNetworkChildren children;
  if (!station->device->TVX_GetNetworkChildren(children)) {
    return NotDelivered("die Netzadressen ihrer Funkteilnehmer");
  }
  // The record holds 16 addresses, whatever Count claims.
  const size_t listed = std::min<size_t>(children.Count, children.NetworkAddress.size());
  // With a Count of 20, for example, the first 16 addresses are listed and this note goes to the
  // error output, away from the document. Count itself is printed as reported, so it can be larger
  // than the number of addresses shown.
  if (children.Count > children.NetworkAddress.size()) {
    std::fprintf(
        stderr,
        "tvxboot: Die Station meldet %u Funkteilnehmer; ihre Antwort fasst nur %zu Adressen.\n",
        static_cast<unsigned>(children.Count), children.NetworkAddress.size());
  }
  if (line.json) {
    json addresses = json::array();
    for (size_t i = 0; i < listed; ++i)
      addresses.push_back(children.NetworkAddress[i]);
    std::printf("%s\n",
                Dump(json{{"Count", children.Count}, {"NetworkAddress", addresses}}).c_str());
    return kSuccess;
  }
  std::printf("Count: %u\n", static_cast<unsigned>(children.Count));
  for (size_t i = 0; i < listed; ++i)
    std::printf("NetworkAddress[%zu]: %s\n", i, Hex(children.NetworkAddress[i], 4).c_str());
  return kSuccess;
}

int RunWirelessVersion(const CommandLine& line, Words words) {
  if (const int code = NoArguments("wireless-version", words)) return code;
  std::unique_ptr<Station> station;
  if (const int code = OpenRunningStation(line, false, kOnlyThere, station)) return code;
  TWirelessModuleVersion version;
  if (!station->device->TVX_GetWirelessModuleVersion(version)) {
    // The record is 66 bytes and a frame carries at most 62, so no station answer can hold it.
    return Fail(kFailed,
                "Die Version des Funkmoduls ließ sich nicht lesen: die Station hat keinen "
                "vollständigen Datensatz (66 Bytes) geliefert; ein Rahmen trägt höchstens 62 "
                "Bytes Nutzdaten.");
  }
  // The name ends at the first zero byte. If there is none, find returns the end of the array and
  // the whole field is taken, so nothing beyond it is read.
  const auto end = std::find(version.Name.begin(), version.Name.end(), uint8_t{0});
  const std::string name(version.Name.begin(), end);
  if (line.json) {
    std::printf("%s\n", Dump(json{{"Version", version.Version}, {"Name", name}}).c_str());
  } else {
    std::printf("Version: %s\nName: %s\n", Hex(version.Version, 4).c_str(), name.c_str());
  }
  return kSuccess;
}

// The feedback-bus requests: the station does not answer them, so "sent" is all there is to say.
int RunRmBus(const CommandLine& line, Words words, const char* name, const char* field,
             bool (TDevice::*send)(uint8_t)) {
  // These commands have no form without an argument: zero words are refused as well as two.
  if (words.size() != 1) {
    return Fail(kUsage, std::string(name) + " braucht genau eine Adresse (0 bis 255)" + kHint);
  }
  uint8_t address = 0;
  std::string why;
  if (!ParseNumber(words[0], address, why)) {
    return Fail(kUsage, std::string(name) + ": " + words[0] + ": " + why + kHint);
  }
  std::unique_ptr<Station> station;
  // Passes true although nothing is read back, so the request counts as one that changes the
  // station when the station is chosen.
  if (const int code = OpenRunningStation(line, true, kOnlyThere, station)) return code;
  if (!(station->device.get()->*send)(address)) return NotSent();
  if (line.json) {
    // "sent" is true whenever this document appears, because a request that could not be sent has
    // returned above.
    std::printf("%s\n", Dump(json{{field, address}, {"sent", true}}).c_str());
  } else {
    std::printf(
        "%s: %u\nDie Anfrage ist an die Station gegangen; ob sie sie ausführt, meldet "
        "sie nicht.\n",
        field, static_cast<unsigned>(address));
  }
  return kSuccess;
}

std::string SubcommandNames(const Command& self) {
  std::string names;
  for (const std::string& name : NamesOf(self.subcommands))
    names += (names.empty() ? "" : ", ") + name;
  return names;
}

// "service restore": the subcommands that take the option.
std::string TakenBy(const Command& self, const std::string& option) {
  std::string names;
  for (const Command& sub : self.subcommands) {
    for (const Option& own : sub.options) {
      if (own.name == option) names += (names.empty() ? "service " : ", service ") + sub.name;
    }
  }
  return names;
}

}  // namespace

int RunServiceSerial(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunValue(line, words, kSerial);
}
int RunServiceAutoInform(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunValue(line, words, kAutoInform);
}
int RunServiceSecurity(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunRecord(line, words, kSecurity);
}
int RunServiceSettings(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunRecord(line, words, kSettings);
}
int RunServiceDcc(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunRecord(line, words, kDcc);
}
int RunServiceState(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunStatus(line, words, "state", "ihren Systemzustand", &TDevice::TVX_GetSystemState);
}
int RunServiceRailCom(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunStatus(line, words, "railcom", "ihre RailCom-Daten", &TDevice::TVX_GetRailCom);
}
int RunServiceChildren(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunChildren(line, words);
}
int RunServiceWirelessVersion(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunWirelessVersion(line, words);
}
int RunServiceRmBusData(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunRmBus(line, words, "rmbus-data", "GroupAddress", &TDevice::TVX_RMBus_GetData);
}
int RunServiceRmBusProgram(const CommandLine& line, const CommandArgs&, CommandWords words) {
  return RunRmBus(line, words, "rmbus-program", "ModuleAddress", &TDevice::TVX_RMBus_ProgramModule);
}

int RunService(const CommandLine& line, const Command& self) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, self.OptionsBelow(), error);
  if (!args) return Fail(kUsage, "service: " + error + kHint);
  if (args->words.empty()) {
    return Fail(kUsage, "service braucht einen Unterbefehl: " + SubcommandNames(self) + kHint);
  }
  const std::string& name = args->words.front();
  const Command* sub = FindCommand(self.subcommands, name);
  if (sub == nullptr) {
    return Fail(kUsage, WithSuggestion("Unbekannter Dienstbefehl " + name + "; es gibt " +
                                           SubcommandNames(self) + kHint,
                                       name, NamesOf(self.subcommands)));
  }
  for (const auto& given : args->values) {
    const std::string& option = given.first;
    const bool own = std::any_of(sub->options.begin(), sub->options.end(),
                                 [&](const Option& o) { return o.name == option; });
    if (!own) return Fail(kUsage, option + " gilt nur für " + TakenBy(self, option) + kHint);
  }
  return sub->runWords(line, *args, Words(args->words).subspan(1));
}

}  // namespace tvx::cli
