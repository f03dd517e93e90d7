// tvxboot: the stations on this computer from a terminal or a script, on the same code as the
// wizard.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/BackendChoice.h"
#include "app/ProgramVersion.h"
#include "app/SessionReport.h"
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/Help.h"
#include "cli/Suggest.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"

int main(int argc, char** argv) {
  using namespace tvx::cli;
  tvx::platform::PrepareConsole();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ParseCommandLine(args, std::getenv("TVX_HID_BACKEND"), error);
  if (!line) return Fail(kUsage, error);
  if (line->version) {
    std::printf("%s\n", tvx::app::VersionLine("tvxboot").c_str());
    return kSuccess;
  }
  if (line->help) {
    std::vector<std::string> words(line->args);
    if (!line->command.empty()) words.insert(words.begin(), line->command);
    return PrintHelp(words, false);
  }
  if (line->command.empty()) {
    if (!line->args.empty()) {
      const std::string& word = line->args[0];
      return Fail(kUsage, WithSuggestion("Unbekannte Option: " + word,
                                         word.substr(0, word.find('=')), NamesOf(GlobalOptions())));
    }
    std::fputs(GeneralHelp().c_str(), stderr);
    return kUsage;
  }
  // A wrong command is found before a simulator or trace file is set up.
  const auto path = FindPath(CommandWords(&line->command, 1), true, error);
  if (!path) return Fail(kUsage, error);
  const Command& command = *path->front();
  // An option the command would do nothing with is refused before anything is set up.
  if (const std::string refused = UntakenOption(command, line->globals); !refused.empty())
    return Fail(kUsage, refused);
  if (command.local) return command.run(*line, command);
  // What the report of the run says made it.
  CommandLine run = *line;
  run.backend.program = tvx::app::VersionLine("tvxboot");
  run.backend.commandLine = "tvxboot";
  for (const std::string& arg : args)
    run.backend.commandLine += " " + arg;
  run.backend.report = command.reports != Command::Reports::kNever;
  // Ctrl-C stops at a safe point and leaves the stations as well as it can; a second one ends
  // at once.
  tvx::platform::InstallInterruptHandlers();
  tvx::app::BackendChoice::Problem problem;
  const auto backend = tvx::app::BackendChoice::Install(run.backend, error, problem);
  if (!backend) {
    return Fail(problem == tvx::app::BackendChoice::Problem::kBadInput ? kUsage : kFailed, error);
  }
  // A recording that says what made it shows that first.
  if (const std::string header = backend->ReplayHeader(); !header.empty()) {
    std::fprintf(stderr, "Wiedergabe: %s\n", header.c_str());
  }
  // Every command here talks to stations: pauses and waits as short as they are meant.
  const tvx::platform::TimerResolution fineTimer;
  tvx::app::SessionReport* report = backend->Report();
  // A command that may write keeps its report only once it does.
  if (report != nullptr && command.reports == Command::Reports::kWhenChanging) report->Keep(false);
  int result = command.run(run, command);
  for (const std::string& note : backend->UnfiredFaultNotes())
    std::fprintf(stderr, "%s\n", note.c_str());
  const std::string verdict = backend->FinishReplay();
  if (!verdict.empty()) {
    Fail(kFailed, verdict);
    if (result == kSuccess) result = kFailed;
  }
  // What ended without a result line of its own (a station that cannot be opened, a service
  // command) still leaves its report, named last.
  if (report != nullptr) {
    const std::string told = report->End(result == kSuccess, {});
    if (!told.empty()) std::fprintf(stderr, "%s\n", told.c_str());
  }
  return result;
}
