#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/BackendChoice.h"
#include "pass/WizardModel.h"

namespace tvx::platform {
class SyncDispatcher;
}

namespace tvx::app {

// The wizard's command line, the same for each of its front ends.
struct WizardArguments {
  BackendCommandLine backend;
  bool console = false;     // the pass in the terminal instead of the window
  bool force = false;       // with console: the check box
  std::string screenshots;  // a folder: the pages' pictures go there
};

// Reads the command line; false when the program ends with it, with its exit code: after its
// version (--version, 0) or after saying what is wrong.
// console: whether the pass goes to the terminal unless asked otherwise (no display).
bool ParseWizardArguments(const std::vector<std::string>& args, bool console,
                          WizardArguments& arguments, int& exitCode);

// The chosen back-end and the carried resources; nullptr after saying why, with the exit code.
std::unique_ptr<BackendChoice> StartWizardBackend(const WizardArguments& arguments, int& exitCode);

// The front end's result once the back-end is done: a replay that went otherwise than its
// recording says where, and is no success.
int FinishWizard(BackendChoice& backend, int result);

// The update pass in the terminal, stopped at a safe point by Ctrl-C: 0 success, 1 failure,
// 3 no station, 128 + the signal when stopped.
int RunConsoleWizard(bool force);

// What a front end's form starts its update passes with: TUpdateThread, each pass noted into
// report when there is one.
pass::TWizardModel::PassStarter UpdatePassStarter(SessionReport* report = nullptr);
// Serves a pass that has shown its result and is still ending, until none runs: it needs the
// form until then. On the user-interface thread.
void ServeEndingPasses(platform::SyncDispatcher& dispatcher);

}  // namespace tvx::app
