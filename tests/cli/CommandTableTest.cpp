// The command table that the option parsing, the help and the man page are made from.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/HandheldShared.h"

namespace tvx::cli {
namespace {

void CheckLevel(const std::vector<Command>& commands, const std::string& where) {
  std::set<std::string> names;
  for (const Command& command : commands) {
    const std::string shown = where + command.name;
    EXPECT_TRUE(names.insert(command.name).second) << shown << " twice";
    EXPECT_FALSE(command.summary.empty()) << shown;
    // One parse takes the options of every subcommand below a command: a name must mean the
    // same everywhere there.
    std::map<std::string, bool> flags;
    for (const Option& option : command.OptionsBelow()) {
      EXPECT_TRUE(option.name.starts_with("--")) << shown << ": " << option.name;
      EXPECT_FALSE(option.help.empty()) << shown << ": " << option.name;
    }
    for (const Command& sub : command.subcommands) {
      for (const Option& option : sub.OptionsBelow()) {
        const auto [known, added] = flags.emplace(option.name, option.Flag());
        EXPECT_EQ(known->second, option.Flag()) << shown << ": " << option.name;
      }
    }
    CheckLevel(command.subcommands, shown + " ");
  }
}

TEST(CommandTable, EachNameIsOnceAtItsLevelAndMeansOneThingToItsParse) {
  CheckLevel(Commands(), "");
  std::set<std::string> global;
  for (const Option& option : GlobalOptions())
    EXPECT_TRUE(global.insert(option.name).second) << option.name;
  // A command's option of a global name would never reach the command.
  for (const Command& command : Commands()) {
    for (const Option& option : command.OptionsBelow())
      EXPECT_FALSE(global.count(option.name)) << command.name << ": " << option.name;
  }
}

// The global options are read by the command line and the back-end's choice, not by a command:
// each the help names must be one they take.
TEST(CommandTable, EveryGlobalOptionIsTakenBeforeTheCommand) {
  // What follows an option, where "x" will not do.
  const std::map<std::string, std::vector<std::string>> after = {
      {"--sim-fault", {"drop@0x01"}},
      {"--sim-timing", {"instant"}},
      {"--replay-timing", {"fast", "--replay", "x"}},
      {"--sim-state", {::testing::TempDir()}}};
  for (const Option& option : GlobalOptions()) {
    std::vector<std::string> args{"list", option.name + (option.attached ? "=2" : "")};
    if (!option.Flag() && !option.attached) {
      const auto words =
          after.count(option.name) ? after.at(option.name) : std::vector<std::string>{"x"};
      args.insert(args.end(), words.begin(), words.end());
    }
    std::string error;
    const auto line = ParseCommandLine(args, nullptr, error);
    ASSERT_TRUE(line) << option.name << ": " << error;
    EXPECT_TRUE(line->args.empty()) << option.name << " was left to the command";
  }
}

TEST(CommandTable, EveryCommandAndServiceSubcommandHasItsFunction) {
  for (const Command& command : Commands()) {
    EXPECT_NE(command.run, nullptr) << command.name;
    if (command.name != "service") continue;
    for (const Command& sub : command.subcommands)
      EXPECT_NE(sub.runWords, nullptr) << sub.name;
  }
}

// The handheld's plans pick their subcommand by name: each the table lists must be one of them.
TEST(CommandTable, EveryHandheldSubcommandHasAPlan) {
  const Command* handheld = FindCommand(Commands(), "handheld");
  ASSERT_NE(handheld, nullptr);
  const std::vector<std::string> none;
  int groups = 0;
  for (const Command& group : handheld->subcommands) {
    if (group.subcommands.empty()) continue;
    ++groups;
    for (const Command& sub : group.subcommands) {
      Words words(none, 0, sub.name);
      std::string error;
      if (group.placeholder) {
        WirelessPlan(0x0101, sub.name, words, CommandArgs{}, Output{}, error);
      } else {
        CablePlan(sub.name, words, CommandArgs{}, Output{}, error);
      }
      EXPECT_EQ(error.find("Unbekannter Unterbefehl"), std::string::npos)
          << group.name << " " << sub.name << ": " << error;
    }
  }
  EXPECT_EQ(groups, 2);  // ADR and cable
}

}  // namespace
}  // namespace tvx::cli
