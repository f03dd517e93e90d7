// tvxboot: the stations on this computer from a terminal or a script, on the same code as the
// wizard.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Help.h"
#include "cli/Trace.h"
#include "platform/HidBackend.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"

namespace tvx::cli {

namespace {

// The simulator or real devices, traced when asked for.
bool InstallBackend(const CommandLine& line, const std::shared_ptr<TraceFile>& trace,
                    std::string& error) {
  std::unique_ptr<platform::HidBackend> backend;
  if (line.sim.requested) {
    backend = sim::SimBus::Create(line.sim.options, error);
    if (!backend) return false;
    platform::SetSleepScale(line.sim.options.timing.hostPauses);
  } else if (trace) {
    backend = platform::CreateSystemHidBackend();
  }
  if (trace) backend = TracedBackend(std::move(backend), trace);
  if (backend) platform::InstallHidBackend(std::move(backend));
  return true;
}

struct Command {
  const char* name;
  int (*run)(const CommandLine&);
};

const Command kCommands[] = {
    {"list", RunList},
    {"info", RunInfo},
    {"update", RunUpdate},
    {"flash", [](const CommandLine& line) { return RunFlash(line, false); }},
    {"verify", [](const CommandLine& line) { return RunFlash(line, true); }},
    {"service", RunService},
    {"handheld", RunHandheld},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

}  // namespace tvx::cli

int main(int argc, char** argv) {
  using namespace tvx::cli;
  tvx::platform::PrepareConsole();
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ParseCommandLine(args, std::getenv("TVX_HID_BACKEND"), error);
  if (!line) return Fail(kUsage, error);
  if (line->help) {
    std::fputs(HelpText(), stdout);
    return kSuccess;
  }
  if (line->command.empty()) {
    std::fputs(HelpText(), stderr);
    return kUsage;
  }
  // A wrong command is found before a simulator or trace file is set up.
  const Command* command = FindCommand(line->command);
  if (command == nullptr) {
    return Fail(kUsage, "Unbekannter Befehl " + line->command + " (tvxboot --help zeigt alle).");
  }
  // Ctrl-C stops at a safe point and leaves the stations as well as it can; a second one ends
  // at once.
  tvx::platform::InstallInterruptHandlers();
  // A trace file that cannot be written is a wrong command line, found before the simulator
  // touches its state folder.
  std::shared_ptr<TraceFile> trace;
  if (!line->trace.empty()) {
    trace = TraceFile::Create(line->trace, error);
    if (!trace) return Fail(kUsage, error);
  }
  if (!InstallBackend(*line, trace, error)) return Fail(kFailed, error);
  // Every command here talks to stations: pauses and waits as short as they are meant.
  const tvx::platform::TimerResolution fineTimer;
  return command->run(*line);
}
