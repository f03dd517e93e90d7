// The help as a user asks for it, from the real tvxboot: made from the command table, the
// general one and each command's own.
#include <string>
#include <string_view>
#include <vector>

#include "HelpText.h"
#include "ToolTest.h"
#include "cli/CommandTable.h"
#include "cli/Help.h"
#include "cli/RecordFields.h"

namespace tvx::cli::testing {
namespace {

using Help = ToolTest;

// Takes the expected text from Commands() and GlobalOptions() rather than from a stored copy, so a
// new table entry is checked here as soon as it exists.
TEST_F(Help, TheGeneralHelpListsEveryCommandAndOption) {
  const Outcome help = Run("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  // Both spellings must print the same text, so what is checked on the first output below holds
  // for the second too.
  const Outcome asked = Run("help");
  EXPECT_EQ(asked.code, 0);
  EXPECT_EQ(asked.out, help.out);
  for (const Command& command : Commands())
    EXPECT_TRUE(Holds(help.out, "  " + command.name)) << command.name;
  for (const Command& command : Commands())
    EXPECT_TRUE(Holds(help.out, command.summary)) << command.name;
  // Head and help text are looked for as one string, so an option printed with another option's
  // description fails.
  for (const Option& option : GlobalOptions())
    EXPECT_TRUE(Holds(help.out, OptionHead(option) + " " + option.help)) << option.name;
  EXPECT_TRUE(Holds(help.out, "2 falscher Aufruf oder ungültige Eingabe")) << help.out;
  // The commands' own help is theirs alone.
  EXPECT_FALSE(Holds(help.out, "Unterbefehle:")) << help.out;
}

// Works in two steps: the walk holds CommandHelp against the table without starting the program,
// then the program's output is held against CommandHelp. What the user sees is thereby tied to the
// table.
TEST_F(Help, EachCommandsHelpIsThatCommandAloneAsTheTableHasIt) {
  EachCommand([&](const CommandPath& path, const std::string& words) {
    // The path runs from the outermost command to the one at hand, so its last element is the
    // command whose page is checked.
    const Command& command = *path.back();
    const std::string help = CommandHelp(path);
    EXPECT_TRUE(help.starts_with("Aufruf: tvxboot [OPTIONEN] " + Usage(path) + "\n"))
        << words << ":\n"
        << help;
    EXPECT_TRUE(Holds(help, Sentence(command.summary))) << words;
    for (const std::string& paragraph : Paragraphs(command.details))
      EXPECT_TRUE(Holds(help, paragraph)) << words << ": " << paragraph;
    for (const Option& option : command.options)
      EXPECT_TRUE(Holds(help, OptionHead(option) + " " + option.help)) << words;
    // Only the name is required here; a field's description may change without failing this test.
    for (const FieldHelp& field : command.fields)
      EXPECT_TRUE(Holds(help, field.name)) << words << ": " << field.name;
    for (const Command& sub : command.subcommands)
      EXPECT_TRUE(Holds(help, sub.summary)) << words << ": " << sub.name;
    // Not the general help.
    EXPECT_FALSE(Holds(help, "Befehle:")) << words;
  });
  // The program shows it asked either way, and the words a command takes do not change it.
  for (const Command& command : Commands()) {
    const Outcome asked = Run("help " + command.name);
    EXPECT_EQ(asked.code, 0) << command.name << ": " << asked.err;
    EXPECT_EQ(asked.out, CommandHelp({&command})) << command.name;
    // "help help" is checked above, but "help --help" is not held to the same equality.
    if (command.name == "help") continue;
    const Outcome after = Run(command.name + " --help");
    EXPECT_EQ(after.code, 0) << command.name;
    EXPECT_EQ(after.out, asked.out) << command.name;
  }
  // A file name and an option stand before --help here, and the page is still that of flash alone.
  EXPECT_EQ(Run("flash firmware.hex --eeprom --help").out, Run("help flash").out);
  // On the command line a real address stands where the help path has the word ADR; both must lead
  // to the same page.
  const Outcome sub = Run("handheld 0x0101 flash DATEI --help");
  EXPECT_EQ(sub.code, 0);
  EXPECT_EQ(sub.out, Run("help handheld ADR flash").out);
  EXPECT_TRUE(sub.out.starts_with("Aufruf: tvxboot [OPTIONEN] handheld ADR flash DATEI"))
      << sub.out;
}

// What the service commands read and write by name is the field tables' own.
TEST_F(Help, TheServiceFieldsAreTheRecordsOwnInWireOrder) {
  struct Case {
    const char* subcommand;
    std::vector<std::string> names;
  };
  // Fields calls the visitor with each name and value. The value is ignored, so an empty record is
  // enough, and the list keeps the order of the calls.
  const auto names = [](const auto& record) {
    std::vector<std::string> list;
    Fields(record, [&](const char* name, const auto&) { list.push_back(name); });
    return list;
  };
  const Case cases[] = {
      {"security", names(TEEPromSecurity{})}, {"settings", names(TEEPromSettings{})},
      {"dcc", names(TEEPromDCCSettings{})},   {"state", names(TSystemStateData{})},
      {"railcom", names(TRailComData{})},
  };
  const Command& service = *FindCommand(Commands(), "service");
  for (const Case& c : cases) {
    const Command& sub = *FindCommand(service.subcommands, c.subcommand);
    const std::string help = Flat(CommandHelp({&service, &sub}));
    // The search for names starts at this heading, so a field name mentioned earlier on the page
    // does not count. Without the heading there is no starting point, hence the ASSERT.
    size_t at = help.find("Felder:");
    ASSERT_NE(at, std::string::npos) << c.subcommand << ": " << help;
    for (const std::string& name : c.names) {
      // The leading space keeps a name from matching the tail of a longer word.
      const size_t found = help.find(" " + name, at);
      EXPECT_NE(found, std::string::npos) << c.subcommand << ": " << name << " after " << at;
      // Moving past each hit is what proves the order: after a hit at 120 the next search starts
      // at 121, so a name printed earlier than its place is not found. After a miss the position
      // stays, and the remaining names are still checked from the last good one.
      at = found == std::string::npos ? at : found + 1;
    }
  }
  const std::string settings = Run("help service settings").out;
  EXPECT_EQ(settings, CommandHelp({&service, FindCommand(service.subcommands, "settings")}));
  // Spans let arrays of different lengths share one loop; they only refer to the arrays and copy
  // nothing.
  const std::vector<std::span<const char* const>> enumerations = {
      kSpeedSteps, kKeyStopModes, kProgrammingTypes, kWirelessLostModes};
  for (const auto& values : enumerations) {
    for (const char* value : values)
      EXPECT_TRUE(Holds(settings, value)) << value;
  }
}

// A wrong help request must exit with 2, leave standard output empty and explain itself on the
// error stream, so a caller capturing the output never takes an error for help.
TEST_F(Help, AHelpForWhatDoesNotExistIsAWrongCall) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"help frob", "Unbekannter Befehl frob"},
      {"frob --help", "Unbekannter Befehl frob"},
      {"help flash extra", "flash hat keinen Unterbefehl extra"},
      {"help service reboot", "service hat keinen Unterbefehl reboot"},
      {"help --all", "Unbekannte Option: --all"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_EQ(outcome.out, "") << c.args;
    // Searches for the message instead of comparing the whole stream, so text around it is
    // allowed.
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
  }
  // Where a wrong subcommand sends the user, the subcommands are.
  const Outcome wrong = Run("--sim service reboot");
  // Follows the hint as a user would: the message must name this call, and the call, with --help
  // in front of the command, must then list the subcommands.
  ASSERT_NE(wrong.err.find("tvxboot --help service"), std::string::npos) << wrong.err;
  EXPECT_TRUE(Holds(Run("--help service").out, "service rmbus-program MODUL"));
}

// A mistyped name is refused as before, and the message names the one most likely meant.
TEST_F(Help, AMistypedNameIsRefusedWithTheNearestKnownOne) {
  // Each row gives the arguments, the refusal expected and the suggestion expected with it.
  // "update --forc" must be refused as an unknown option and answered with "Meinten Sie --force?",
  // while "frob" is refused without a suggestion.
  const struct {
    const char* args;
    const char* message;
    const char* meant;  // nullptr: nothing near enough
  } cases[] = {
      {"updte", "Unbekannter Befehl updte", "update"},
      {"help flahs", "Unbekannter Befehl flahs", "flash"},
      {"frob", "Unbekannter Befehl frob", nullptr},
      {"update --forc", "Unbekannte Option: --forc", "--force"},
      {"restore x.hex --eprom", "Unbekannte Option: --eprom", "--eeprom"},
      {"update --jsno", "Unbekannte Option: --jsno", "--json"},  // a global one
      {"update --frobnicate", "Unbekannte Option: --frobnicate", nullptr},
      {"list --jsn", "list kennt kein Argument --jsn", "--json"},
      {"--verbose", "Unbekannte Option: --verbose", nullptr},
      {"service setings", "Unbekannter Dienstbefehl setings", "settings"},
      {"service restore x.json --forc", "Unbekannte Option: --forc", "--force"},
      {"handheld lsit", "'lsit' ist weder list noch cable", "list"},
      {"handheld 0x0101 brigtness 1 2", "Unbekannter Unterbefehl 'brigtness'", "brightness"},
      {"handheld cable vrsion", "Unbekannter Unterbefehl 'vrsion'", "version"},
      {"handheld 0x0101 testmode on --msk 3", "Unbekannte Option: --msk", "--mask"},
      {"help service setings", "service hat keinen Unterbefehl setings", "settings"},
  };
  for (const auto& c : cases) {
    // A trace left by the previous row would otherwise be read as this one's. The help rows write
    // no trace, so for them ReadAll meets a missing file and must return text without "> ".
    fs::remove(Path("trace.txt"));
    // help reaches no station and takes none of the simulator's options.
    const Outcome outcome = std::string_view(c.args).starts_with("help ")
                                ? Run(c.args)
                                : Sim("--trace " + Path("trace.txt").string() + " " + c.args);
    // Nothing went to the station.
    EXPECT_EQ(ReadAll(Path("trace.txt")).find("> "), std::string::npos) << c.args;
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
    // A null pointer must not reach the string concatenation in the other branch; here it means
    // that no suggestion may appear at all.
    if (c.meant == nullptr) {
      EXPECT_EQ(outcome.err.find("Meinten Sie"), std::string::npos)
          << c.args << ": " << outcome.err;
    } else {
      // The question mark closes the name, so a longer name that merely begins with the expected
      // one does not pass.
      EXPECT_NE(outcome.err.find(std::string("Meinten Sie ") + c.meant + "?"), std::string::npos)
          << c.args << ": " << outcome.err;
    }
  }
}

}  // namespace
}  // namespace tvx::cli::testing
