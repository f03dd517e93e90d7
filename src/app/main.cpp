// TVX_BootLoader: the wizard that brings every connected station up to the carried firmware.
// Without a display it runs the same update pass in the terminal.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ConsoleView.h"
#include "app/MainForm.h"
#include "app/QtDispatcher.h"
#include "app/Screenshots.h"
#include "app/UpdateThread.h"
#include "firmware/CarriedFirmware.h"
#include "platform/HidBackend.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "sim/SimCommandLine.h"

namespace {

// DISPLAY and WAYLAND_DISPLAY count as soon as they are set, QT_QPA_PLATFORM only when it is not
// empty. With QT_QPA_PLATFORM=offscreen alone the window is therefore chosen over the terminal.
bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         (platform != nullptr && *platform != '\0');
}

// Returns the exit code for a bad command line, so main can return the call itself.
int Usage() {
  std::fputs(
      "Aufruf: TVX_BootLoader [--sim[=N]] [--sim-timing instant|usb] [--sim-fault SPEC]\n"
      "                       [--sim-state ORDNER] [--console [--force]]\n"
      "  --console  die Aktualisierung im Terminal statt im Assistenten (ohne Anzeige immer)\n"
      "  --force    auch Stationen mit derselben Version aktualisieren (nur mit --console)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto sim = tvx::sim::ParseSimCommandLine(args, std::getenv("TVX_HID_BACKEND"),
                                                 tvx::sim::TimingProfile::Usb());
  if (!sim.error.empty()) {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", sim.error.c_str());
    return 2;
  }
  // Only the starting value: --console can turn it on, and no option turns it off.
  bool console = !HasDisplay();
  bool force = false;
  std::string screenshots;
  for (size_t i = 0; i < sim.rest.size(); ++i) {
    const std::string& arg = sim.rest[i];
    if (arg == "--console") {
      console = true;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--screenshots" && i + 1 < sim.rest.size()) {
      // Takes the folder along with its option; without one, the option ends in the usage text.
      screenshots = sim.rest[++i];
    } else {
      return Usage();
    }
  }
  if (sim.requested) {
    std::string error;
    auto bus = tvx::sim::SimBus::Create(sim.options, error);
    if (!bus) {
      std::fprintf(stderr, "TVX_BootLoader: %s\n", error.c_str());
      return 1;
    }
    // The bus is given away here, so what follows reads sim.options instead. This comes before
    // either front end starts, so that their passes find the simulated stations.
    tvx::platform::InstallHidBackend(std::move(bus));
    tvx::platform::SetSleepScale(sim.options.timing.hostPauses);
  }
  tvx::firmware::RegisterCarriedResources();

  // The screenshot tour needs the form, so it wins over the terminal: without a display,
  // "--screenshots out" still goes on to QApplication.
  if (console && screenshots.empty()) {
    // Ctrl-C stops the pass at a safe point; a second one ends the program at once.
    tvx::platform::InstallInterruptHandlers();
    tvx::app::TConsoleView view(force, stdout);
    const int result = view.RunPass();
    // The result is already known, but an update thread may still be running; view stays alive
    // until the wait is over.
    tvx::app::TUpdateThread::WaitUntilNoneRunning();
    return result;
  }

  // Made only on this path, since Qt ends the program when it cannot open a display; it has to
  // exist before the first widget.
  QApplication application(argc, argv);
  tvx::app::NameApplication();
  tvx::app::QtDispatcher dispatcher;
  // Set before the form exists, so that the dispatcher is in place for the first pass it starts.
  tvx::platform::SetSyncDispatcher(&dispatcher);
  // Declared outside the block so that it survives the form, which is destroyed at the block's end
  // while the dispatcher is still set.
  int result;
  {
    tvx::app::TMainForm form([](tvx::app::TMainForm& f) { tvx::app::TUpdateThread::Run(f); });
    if (!screenshots.empty()) {
      result = tvx::app::RunScreenshotTour(form, QString::fromStdString(screenshots));
    } else {
      form.show();
      result = QApplication::exec();
    }
    // A pass that has shown its result may still be ending; it needs the form until then.
    while (tvx::app::TUpdateThread::AnyRunning()) {
      // The event loop has returned by now, so work queued for this thread is run by hand until
      // the last pass ends.
      dispatcher.ProcessPending();
      tvx::platform::Sleep(10);
    }
  }
  // The dispatcher is a local of main; clearing the pointer keeps it from being left behind once
  // that object is gone.
  tvx::platform::SetSyncDispatcher(nullptr);
  return result;
}
