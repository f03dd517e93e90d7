// TVX_BootLoader.exe: the wizard that brings every connected station up to the carried
// firmware, as a Win32 window; with --console the same update pass in the terminal it was
// started from.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/WizardStart.h"
#include "app/win/Artwork.h"
#include "app/win/RegistryFormStore.h"
#include "app/win/SingleInstance.h"
#include "app/win/WinDispatcher.h"
#include "app/win/WinMainForm.h"
#include "app/win/WinTourWindow.h"
#include "app/win/WizardConsole.h"
#include "platform/Synchronize.h"

namespace {

bool Asks(const std::vector<std::string>& args, const char* option) {
  for (const std::string& arg : args) {
    if (arg == option) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // What goes wrong with the command line or the back-end is said in the console.
  tvx::app::win::WizardConsole console;
  console.Reach(Asks(args, "--console"));
  tvx::app::WizardArguments arguments;
  int exitCode = 0;
  if (!tvx::app::ParseWizardArguments(args, false, arguments, exitCode)) return exitCode;
  // One wizard window per user session; the console pass and a screenshot tour are no wizard
  // the user works in.
  tvx::app::win::SingleInstance single;
  if (!arguments.console && arguments.screenshots.empty()) {
    switch (single.Take()) {
      case tvx::app::win::SingleInstance::Claim::kFirst:
        break;
      case tvx::app::win::SingleInstance::Claim::kHandedOver:
        std::fputs("TVX_BootLoader läuft bereits; sein Fenster wurde nach vorne geholt.\n", stderr);
        return 0;
      case tvx::app::win::SingleInstance::Claim::kUnreachable:
        std::fputs(
            "TVX_BootLoader läuft bereits, sein Fenster ist aber nicht zu finden; es wurde kein "
            "zweites geöffnet.\n",
            stderr);
        return 1;
    }
  }
  const auto backend = tvx::app::StartWizardBackend(arguments, exitCode);
  if (!backend) return exitCode;
  if (arguments.console && arguments.screenshots.empty()) {
    return tvx::app::FinishWizard(*backend, tvx::app::RunConsoleWizard(arguments.force));
  }

  tvx::app::win::RegisterArtwork();
  tvx::app::win::RegistryFormStore store;
  int result;
  {
    tvx::app::win::WinMainForm form(tvx::app::UpdatePassStarter(backend->Report()), store);
    tvx::app::win::WinDispatcher dispatcher(form.Handle());
    tvx::platform::SetSyncDispatcher(&dispatcher);
    if (!arguments.screenshots.empty()) {
      // The tour names the pictures it took in the console.
      tvx::app::win::WinTourWindow window(form);
      result = tvx::app::RunScreenshotTour(form.Model(), window, arguments.screenshots);
    } else {
      // No console event may end the window in the middle of a station's write.
      console.Release();
      ShowWindow(form.Handle(), SW_SHOWNORMAL);
      result = form.Run();
    }
    tvx::app::ServeEndingPasses(dispatcher);
    tvx::platform::SetSyncDispatcher(nullptr);
  }
  // A replay that went otherwise than recorded says so.
  console.Reach(false);
  return tvx::app::FinishWizard(*backend, result);
}
