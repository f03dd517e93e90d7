// TVX_BootLoader: the wizard that brings every connected station up to the carried firmware.
// Without a display it runs the same update pass in the terminal.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "app/qt/Screenshots.h"
#include "firmware/CarriedFirmware.h"
#include "pass/BackendChoice.h"
#include "pass/ConsoleView.h"
#include "pass/UpdateThread.h"
#include "platform/HidBackend.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/SimCommandLine.h"

namespace {

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         (platform != nullptr && *platform != '\0');
}

int Usage() {
  std::fputs(
      "Aufruf: TVX_BootLoader [--sim[=N]] [--sim-timing instant|usb] [--sim-fault SPEC]\n"
      "                       [--sim-state ORDNER] [--console [--force]] [--trace DATEI]\n"
      "                       [--replay AUFZEICHNUNG [--replay-timing fast|recorded]]\n"
      "  --console  die Aktualisierung im Terminal statt im Assistenten (ohne Anzeige immer)\n"
      "  --force    auch Stationen mit derselben Version aktualisieren (nur mit --console)\n"
      "  --trace    jeden Bericht an die Stationen und von ihnen in DATEI aufzeichnen\n"
      "  --replay   eine Aufzeichnung statt echter Stationen abspielen\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto backendLine = tvx::app::ParseBackendCommandLine(args, std::getenv("TVX_HID_BACKEND"),
                                                             tvx::sim::TimingProfile::Usb());
  if (!backendLine.error.empty()) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", backendLine.error.c_str());
    return 2;
  }
  bool console = !HasDisplay();
  bool force = false;
  std::string screenshots;
  const std::vector<std::string>& rest = backendLine.rest;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--console") {
      console = true;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--screenshots" && i + 1 < rest.size()) {
      screenshots = rest[++i];
    } else {
      return Usage();
    }
  }
  std::string error;
  tvx::app::BackendChoice::Problem problem;
  const auto backend = tvx::app::BackendChoice::Install(backendLine, error, problem);
  if (!backend) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", error.c_str());
    return problem == tvx::app::BackendChoice::Problem::kBadInput ? 2 : 1;
  }
  tvx::firmware::RegisterCarriedResources();
  // A replay that went otherwise than its recording says where, and is no success.
  const auto finish = [&backend](int result) {
    const std::string verdict = backend->FinishReplay();
    if (verdict.empty()) return result;
    std::fprintf(stderr, "TVX_BootLoader: %s\n", verdict.c_str());
    return result == 0 ? 1 : result;
  };

  if (console && screenshots.empty()) {
    // Ctrl-C stops the pass at a safe point; a second one ends the program at once.
    tvx::platform::InstallInterruptHandlers();
    tvx::app::TConsoleView view(force, stdout);
    const int result = view.RunPass();
    tvx::app::TUpdateThread::WaitUntilNoneRunning();
    return finish(result);
  }

  QApplication application(argc, argv);
  tvx::app::NameApplication();
  tvx::app::QtDispatcher dispatcher;
  tvx::platform::SetSyncDispatcher(&dispatcher);
  int result;
  {
    tvx::app::TMainForm form(
        [](tvx::app::TWizardModel& model) { tvx::app::TUpdateThread::Run(model); });
    if (!screenshots.empty()) {
      result = tvx::app::RunScreenshotTour(form, QString::fromStdString(screenshots));
    } else {
      form.show();
      result = QApplication::exec();
    }
    // A pass that has shown its result may still be ending; it needs the form until then.
    while (tvx::app::TUpdateThread::AnyRunning()) {
      dispatcher.ProcessPending();
      tvx::platform::Sleep(10);
    }
  }
  tvx::platform::SetSyncDispatcher(nullptr);
  return finish(result);
}
