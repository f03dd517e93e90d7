#include "app/WizardStart.h"

#include <cstdio>
#include <cstdlib>

#include "app/ConsoleView.h"
#include "app/ProgramVersion.h"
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
      "                       [--version]\n"
      "  --console  die Aktualisierung im Terminal statt im Assistenten (ohne Anzeige immer)\n"
      "  --force    auch Stationen mit derselben Version aktualisieren (nur mit --console)\n"
      "  --trace    jeden Bericht an die Stationen und von ihnen in DATEI aufzeichnen\n"
      "  --replay   eine Aufzeichnung statt echter Stationen abspielen\n"
      "  --version  die Version des Assistenten und der mitgebrachten Firmware\n",
      stderr);
  return 2;
}

}  // namespace

bool ParseWizardArguments(const std::vector<std::string>& args, bool console,
                          WizardArguments& arguments, int& exitCode) {
  arguments.backend =
      ParseBackendCommandLine(args, std::getenv("TVX_HID_BACKEND"), sim::TimingProfile::Usb());
  if (!arguments.backend.error.empty()) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", arguments.backend.error.c_str());
    exitCode = 2;
    return false;
  }
  arguments.console = console;
  const std::vector<std::string>& rest = arguments.backend.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--console") {
      arguments.console = true;
    } else if (arg == "--force") {
      arguments.force = true;
    } else if (arg == "--screenshots" && i + 1 < rest.size()) {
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
  auto backend = BackendChoice::Install(arguments.backend, error, problem);
  if (!backend) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", error.c_str());
    exitCode = problem == BackendChoice::Problem::kBadInput ? 2 : 1;
    return nullptr;
  }
  firmware::RegisterCarriedResources();
  return backend;
}

int FinishWizard(BackendChoice& backend, int result) {
  const std::string verdict = backend.FinishReplay();
  if (verdict.empty()) return result;
  std::fprintf(stderr, "TVX_BootLoader: %s\n", verdict.c_str());
  return result == 0 ? 1 : result;
}

int RunConsoleWizard(bool force) {
  // Ctrl-C stops the pass at a safe point; a second one ends the program at once.
  platform::InstallInterruptHandlers();
  TConsoleView view(force, stdout);
  const int result = view.RunPass();
  pass::TUpdateThread::WaitUntilNoneRunning();
  return result;
}

pass::TWizardModel::PassStarter UpdatePassStarter() {
  return [](pass::TWizardModel& model) { pass::TUpdateThread::Run(model); };
}

void ServeEndingPasses(platform::SyncDispatcher& dispatcher) {
  while (pass::TUpdateThread::AnyRunning()) {
    dispatcher.ProcessPending();
    platform::Sleep(10);
  }
}

}  // namespace tvx::app
