// handheld: the station's wireless handhelds by network address, and the handheld on its cable
// bus. Every argument is judged before the station is opened, so that a wrong call sends nothing.
// This file judges the call as a whole against the subcommands of the command table; the
// wireless handhelds, the cable handheld and the files they are flashed from each have their
// own file.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/HandheldShared.h"
#include "cli/Stations.h"
#include "cli/Suggest.h"
#include "cli/Values.h"

namespace tvx::cli {

namespace {

// An option given to a subcommand that does not take it is a wrong call, not ignored.
bool OptionsFit(const CommandArgs& args, const Command& sub, const std::string& shown,
                std::string& error) {
  for (const auto& given : args.values) {
    const std::string& name = given.first;
    if (std::none_of(sub.options.begin(), sub.options.end(),
                     [&](const Option& option) { return option.name == name; })) {
      error = "Die Option " + name + " gilt nicht für " + shown + ".";
      return false;
    }
  }
  return true;
}

std::optional<Plan> MakePlan(const Command& self, const CommandArgs& args, const Output& out,
                             std::string& error) {
  const std::vector<std::string>& words = args.words;
  if (words.empty()) {
    error =
        "handheld braucht einen Unterbefehl: list, cable ... oder ADR ... "
        "(tvxboot --help handheld zeigt alle).";
    return std::nullopt;
  }
  // list, cable, or ADR for a network address.
  const Command* group = FindCommand(self.subcommands, words[0]);
  if (group != nullptr && group->subcommands.empty()) {
    const std::string usage = Usage({&self, group});
    if (!OptionsFit(args, *group, usage, error)) return std::nullopt;
    Words rest(words, 1, usage);
    if (!rest.End()) {
      error = rest.error;
      return std::nullopt;
    }
    return Plan{false, [=](device::TDevice& d) { return ShowHandhelds(d, out); }};
  }
  const bool cable = group != nullptr && !group->placeholder;
  uint64_t address = 0;
  if (group == nullptr || (!cable && !ParseAtMost(words[0], 0xFFFF, address))) {
    error = WithSuggestion(
        "'" + words[0] +
            "' ist weder list noch cable noch eine Netzadresse (0 bis 65535, dezimal oder 0x-hex).",
        words[0], NamesOf(self.subcommands));
    return std::nullopt;
  }
  if (words.size() < 2) {
    error =
        "handheld " + words[0] + " braucht einen Unterbefehl (tvxboot --help handheld zeigt alle).";
    return std::nullopt;
  }
  const std::string& command = words[1];
  const Command* sub = FindCommand(group->subcommands, command);
  if (sub == nullptr) {
    error = WithSuggestion("Unbekannter Unterbefehl '" + command + "' für handheld " + group->name +
                               " (tvxboot --help handheld zeigt alle).",
                           command, NamesOf(group->subcommands));
    return std::nullopt;
  }
  if (!OptionsFit(args, *sub, "handheld " + words[0] + " " + command, error)) return std::nullopt;
  Words rest(words, 2, Usage({&self, group, sub}));
  if (cable) return CablePlan(command, rest, args, out, error);
  return WirelessPlan(static_cast<uint16_t>(address), command, rest, args, out, error);
}

}  // namespace

int RunHandheld(const CommandLine& line, const Command& self) {
  std::string error;
  // Every subcommand's options, each judged against its own once the subcommand is known.
  const auto args = SplitCommandArgs(line.args, self.OptionsBelow(), error);
  if (!args) return Fail(kUsage, error);
  const Output out{line.json};
  const std::optional<Plan> plan = MakePlan(self, *args, out, error);
  if (!plan) return Fail(kUsage, error);

  // The radio network and the cable bus are the application's; the bootloader passes nothing on.
  std::unique_ptr<Station> chosen;
  if (const int code = OpenRunningStation(line, plan->changes,
                                          "nur mit ihr erreicht sie ihre Handregler.", chosen)) {
    return code;
  }
  device::TDevice& station = *chosen->device;
  return plan->run(station);
}

}  // namespace tvx::cli
