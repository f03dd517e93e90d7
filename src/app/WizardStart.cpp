/*
 * Takes a wizard front end from its command line to its exit code. The parsed arguments choose and
 * install the back-end, the front end runs its passes against it, and the back-end is asked how a
 * replay went before the exit code is settled. The two setup steps signal a stop through their
 * return value and set exitCode only then, so a caller reads it only after false or nullptr. A
 * pass can outlive the result it has shown, which is why reporting forms are kept and a serving
 * loop covers the time until the last pass is gone.
 */
#include "app/WizardStart.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/ConsoleView.h"
#include "app/ProgramVersion.h"
#include "app/ReportingForm.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"

namespace tvx::app {

namespace {

int Usage() {
  std::fputs(
      "Aufruf: TVX_BootLoader [--sim[=N]] [--sim-timing instant|usb] [--sim-fault SPEC]\n"
      "                       [--sim-state ORDNER] [--console [--force]] [--trace DATEI]\n"
      "                       [--replay AUFZEICHNUNG [--replay-timing fast|recorded]]\n"
      "                       [--no-report] [--version]\n"
      "  --console  die Aktualisierung im Terminal statt im Assistenten (ohne Anzeige immer)\n"
      "  --force    auch Stationen mit derselben Version aktualisieren (nur mit --console)\n"
      "  --trace    jeden Bericht an die Stationen und von ihnen in DATEI aufzeichnen\n"
      "  --replay   eine Aufzeichnung statt echter Stationen abspielen\n"
      "  --no-report  dieser Lauf hinterlässt keinen Bericht\n"
      "  --version  die Version des Assistenten und der mitgebrachten Firmware\n",
      stderr);
  return 2;
}

}  // namespace

bool ParseWizardArguments(const std::vector<std::string>& args, bool console,
                          WizardArguments& arguments, int& exitCode) {
  // This replaces the whole backend member, so program and commandLine can be filled in only after
  // it.
  arguments.backend =
      ParseBackendCommandLine(args, std::getenv("TVX_HID_BACKEND"), sim::TimingProfile::Usb());
  if (!arguments.backend.error.empty()) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", arguments.backend.error.c_str());
    exitCode = 2;
    return false;
  }
  arguments.console = console;
  arguments.backend.program = VersionLine("TVX_BootLoader");
  arguments.backend.commandLine = "TVX_BootLoader";
  // Built from args rather than rest, so the back-end's options are in it too: "--sim=2" and
  // "--force" give "TVX_BootLoader --sim=2 --force".
  for (const std::string& arg : args)
    arguments.backend.commandLine += " " + arg;
  const std::vector<std::string>& rest = arguments.backend.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--console") {
      arguments.console = true;
    } else if (arg == "--force") {
      arguments.force = true;
    } else if (arg == "--screenshots" && i + 1 < rest.size()) {
      // Steps over the folder so that the loop does not read it as an option. As the last
      // argument, --screenshots has no folder and ends in the usage text with exit code 2.
      arguments.screenshots = rest[++i];
    } else if (arg == "--version") {
      std::printf("%s\n", VersionLine("TVX_BootLoader").c_str());
      exitCode = 0;
      return false;
    } else {
      exitCode = Usage();
      return false;
    }
  }
  return true;
}

std::unique_ptr<BackendChoice> StartWizardBackend(const WizardArguments& arguments, int& exitCode) {
  std::string error;
  BackendChoice::Problem problem;
  // Every pass talks to stations and leaves a report; the screenshot tour's staged ones do not.
  BackendCommandLine line = arguments.backend;
  line.report = arguments.screenshots.empty();
  auto backend = BackendChoice::Install(line, error, problem);
  if (!backend) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", error.c_str());
    // Bad input shares exit code 2 with a bad command line; any other failure to install gives 1.
    exitCode = problem == BackendChoice::Problem::kBadInput ? 2 : 1;
    return nullptr;
  }
  firmware::RegisterCarriedResources();
  const std::string header = backend->ReplayHeader();
  if (!header.empty()) std::fprintf(stderr, "Wiedergabe: %s\n", header.c_str());
  return backend;
}

// Notes on unfired faults are printed but leave the result alone. A verdict turns only 0 into 1; a
// result of 3 stays 3, so the front end's own failure is still what the caller sees.
int FinishWizard(BackendChoice& backend, int result) {
  for (const std::string& note : backend.UnfiredFaultNotes())
    std::fprintf(stderr, "TVX_BootLoader: %s\n", note.c_str());
  const std::string verdict = backend.FinishReplay();
  if (verdict.empty()) return result;
  std::fprintf(stderr, "TVX_BootLoader: %s\n", verdict.c_str());
  return result == 0 ? 1 : result;
}

int RunConsoleWizard(bool force) {
  // Ctrl-C stops the pass at a safe point; a second one ends the program at once.
  platform::InstallInterruptHandlers();
  TConsoleView view(force, stdout);
  return view.RunPass();
}

pass::TWizardModel::PassStarter UpdatePassStarter(SessionReport* report) {
  if (report == nullptr) {
    return [](pass::TWizardModel& model) { pass::TUpdateThread::Run(model); };
  }
  // The closure holds the bare pointer, so the report must outlive every pass started through it.
  return [report](pass::TWizardModel& model) {
    // A pass reaches its form until its thread is gone, which may be after the next pass has
    // begun: each pass's form stays for the program's life; they are few.
    static std::mutex kept;
    // Owned through pointers, so a form keeps its address when the vector grows and earlier passes
    // can go on using theirs.
    static std::vector<std::unique_ptr<ReportingForm>> forms;
    std::lock_guard lock(kept);
    forms.push_back(std::make_unique<ReportingForm>(model, *report));
    pass::TUpdateThread::Run(*forms.back());
  };
}

// Waiting alone would not do: a pass may have work queued for this thread, and it is run here
// between the checks.
void ServeEndingPasses(platform::SyncDispatcher& dispatcher) {
  while (pass::TUpdateThread::AnyRunning()) {
    dispatcher.ProcessPending();
    platform::Sleep(10);
  }
}

}  // namespace tvx::app
