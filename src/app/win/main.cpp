// TVX_BootLoader.exe: the wizard that brings every connected station up to the carried
// firmware, as a Win32 window; with --console the same update pass in the terminal it was
// started from.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/win/Artwork.h"
#include "app/win/RegistryFormStore.h"
#include "app/win/WinDispatcher.h"
#include "app/win/WinMainForm.h"
#include "app/win/WinTourWindow.h"
#include "pass/WizardStart.h"
#include "platform/Console.h"
#include "platform/Synchronize.h"

namespace {

bool HasHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A window program started from cmd has no standard output of its own: what it prints goes to
// the console it was started from, unless that output is redirected. Without one, a console
// pass gets a console of its own.
void ReachConsole(bool console) {
  if (HasHandle(STD_OUTPUT_HANDLE) && HasHandle(STD_ERROR_HANDLE)) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && !(console && AllocConsole())) return;
  if (!HasHandle(STD_OUTPUT_HANDLE) || _fileno(stdout) < 0) {
    (void)std::freopen("CONOUT$", "w", stdout);
  }
  if (!HasHandle(STD_ERROR_HANDLE) || _fileno(stderr) < 0) {
    (void)std::freopen("CONOUT$", "w", stderr);
  }
}

bool Asks(const std::vector<std::string>& args, const char* option) {
  for (const std::string& arg : args) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ReachConsole(Asks(args, "--console"));
  tvx::platform::PrepareConsole();
  tvx::app::WizardArguments arguments;
  int exitCode = 0;
  if (!tvx::app::ParseWizardArguments(args, false, arguments, exitCode)) return exitCode;
  const auto backend = tvx::app::StartWizardBackend(arguments, exitCode);
  if (!backend) return exitCode;
  if (arguments.console && arguments.screenshots.empty()) {
    return tvx::app::FinishWizard(*backend, tvx::app::RunConsoleWizard(arguments.force));
  }

  tvx::app::win::RegisterArtwork();
  tvx::app::win::RegistryFormStore store;
  int result;
  {
    tvx::app::win::WinMainForm form(tvx::app::UpdatePassStarter(), store);
    tvx::app::win::WinDispatcher dispatcher(form.Handle());
    tvx::platform::SetSyncDispatcher(&dispatcher);
    if (!arguments.screenshots.empty()) {
      tvx::app::win::WinTourWindow window(form);
      result = tvx::app::RunScreenshotTour(form.Model(), window, arguments.screenshots);
    } else {
      ShowWindow(form.Handle(), SW_SHOWNORMAL);
      result = form.Run();
    }
    tvx::app::ServeEndingPasses(dispatcher);
    tvx::platform::SetSyncDispatcher(nullptr);
  }
  return tvx::app::FinishWizard(*backend, result);
}
