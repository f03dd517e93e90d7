// Options that mean what they say: every command, down to each subcommand, given each option it
// does nothing with, refuses it with 2 before anything reaches a station.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ToolTest.h"
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace tvx::cli::testing {
namespace {

// One call the table allows: a command and the subcommands down to one that runs, with words
// of the kinds its arguments take.
struct Call {
  CommandPath path;
  std::vector<std::string> words;
};

class OptionTable : public ToolTest {
 protected:
  // A word of the argument's kind; files that the commands read exist, those they write do not.
  std::string Sample(const Argument& argument) const {
    switch (argument.kind) {
      case WordKind::kFile:
        if (argument.name == "DATEI.hex") return CARRIED_HEX_PATH;
        if (argument.name == "DATEI") return Existing("data.bin");
        return Path("new-" + argument.name).string();
      case WordKind::kNumber:
        return "1";
      case WordKind::kChoice:
        return argument.name.substr(0, argument.name.find('|'));
      default:
        return "00";
    }
  }
  std::string Existing(const std::string& name) const {
    std::ofstream(Path(name), std::ios::binary) << std::string(16, '\x5A');
    return Path(name).string();
  }
  // The option as one would give it, with a value of its kind.
  std::vector<std::string> Given(const Option& option) const {
    if (option.Flag()) return {option.name};
    if (option.attached) return {option.name + "=1"};
    std::string value = "1";
    if (option.name == "--station") value = "0000012A";
    if (option.name == "--sim-fault") value = "drop@0x01";
    if (option.kind == WordKind::kChoice) value = option.value.substr(0, option.value.find('|'));
    if (option.kind == WordKind::kFile || option.kind == WordKind::kFolder)
      value = Path("option-" + option.name.substr(2)).string();
    return {option.name, value};
  }

  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    const std::function<void(Call)> down = [&](Call call) {
      const Command& last = *call.path.back();
      if (call.path.size() > 1) call.words.push_back(last.placeholder ? "0x0101" : last.name);
      if (last.subcommands.empty()) {
        for (const Argument& argument : last.arguments) {
          if (!argument.optional) call.words.push_back(Sample(argument));
        }
        calls.push_back(call);
        return;
      }
      for (const Command& sub : last.subcommands) {
        Call longer = call;
        longer.path.push_back(&sub);
        down(longer);
      }
    };
    for (const Command& command : Commands())
      down({{&command}, {}});
    return calls;
  }
};

// Every option there is: the global ones (--help and --version stand in for any run) and those
// of every command.
std::vector<Option> EveryOption() {
  std::vector<Option> all;
  for (const Option& global : GlobalOptions()) {
    if (global.use != OptionUse::kEveryCommand) all.push_back(global);
  }
  for (const Command& command : Commands()) {
    for (const Option& own : command.OptionsBelow()) {
      const bool known =
          std::any_of(all.begin(), all.end(), [&](const Option& o) { return o.name == own.name; });
      if (!known) all.push_back(own);
    }
  }
  return all;
}

bool TakenBy(const CommandPath& path, const Option& option) {
  if (option.use != OptionUse::kOwn) return path.front()->Takes(option);
  const auto& own = path.back()->options;
  return std::any_of(own.begin(), own.end(),
                     [&](const Option& o) { return o.name == option.name; });
}

// As tvxboot's main runs a command line, against a simulated station in this process: what the
// line is refused with before anything is set up, else what the command's run ends with.
TEST_F(OptionTable, EachCommandRefusesEveryOptionItDoesNothingWithBeforeAnythingIsSent) {
  std::string error;
  auto created = sim::SimBus::Create({}, error);
  ASSERT_NE(created, nullptr) << error;
  sim::SimBus& bus = *created;
  const tvx::testing::ScopedHidBackend backend(std::move(created));
  for (const Call& call : Calls()) {
    for (const Option& option : EveryOption()) {
      if (TakenBy(call.path, option)) continue;
      std::vector<std::string> args{call.path.front()->name};
      args.insert(args.end(), call.words.begin(), call.words.end());
      for (const std::string& word : Given(option))
        args.push_back(word);
      std::string shown;
      for (const std::string& arg : args)
        shown += " " + arg;
      SCOPED_TRACE(shown);

      // A line that is wrong on its face is refused as a whole, as main does.
      error.clear();
      const auto line = ParseCommandLine(args, nullptr, error);
      if (!line) {
        EXPECT_NE(error.find(option.name), std::string::npos) << error;
        continue;
      }
      const auto path = FindPath(CommandWords(&line->command, 1), true, error);
      ASSERT_TRUE(path) << error;
      const Command& command = *path->front();
      // A global option is judged before the back-end is chosen; a command's own by its run,
      // before it opens a station.
      const std::string refused = UntakenOption(command, line->globals);
      if (option.use != OptionUse::kOwn) {
        EXPECT_NE(refused.find(option.name), std::string::npos) << refused;
        if (option.use == OptionUse::kStationChoice && !command.withoutStation.empty()) {
          EXPECT_EQ(refused, command.withoutStation);
        }
        continue;
      }
      ASSERT_EQ(refused, "");
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      const int code = command.run(*line, command);
      ::testing::internal::GetCapturedStdout();
      const std::string said = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(code, 2) << said;
      EXPECT_NE(said.find(option.name), std::string::npos) << said;
      EXPECT_EQ(bus.Exchanges(0), 0u);
    }
  }
}

// What main does with a refused global option: nothing is set up, no simulated station made,
// no trace begun.
TEST_F(OptionTable, AGlobalOptionACommandDoesNothingWithIsRefusedBeforeTheBackEndIsChosen) {
  const std::string setUp = "--sim --sim-timing instant --sim-state " + Path("stations").string() +
                            " --trace " + Path("trace.txt").string();
  const struct {
    std::string args;
    std::string said;
  } cases[] = {
      {setUp + " list --no-report", "Die Option --no-report gilt nicht für list"},
      {setUp + " update --station 0000012A", "--station und --path gelten hier nicht"},
      {"update --path x " + setUp, "--station und --path gelten hier nicht"},
      {"help list " + setUp, "Die Option --sim gilt nicht für help"},
      {"report --json --station 0000012A", "Die Option --station gilt nicht für report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(Path("stations")));
    EXPECT_FALSE(fs::exists(Path("trace.txt")));
  }
  // Without what it does not take, the same command runs.
  EXPECT_EQ(Run("report --json").code, 0);
  EXPECT_EQ(Run("help list").code, 0);
}

}  // namespace
}  // namespace tvx::cli::testing
