// TVX_BootLoader: the wizard that brings every connected station up to the carried firmware.
// Without a display it runs the same update pass in the terminal.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/WizardStart.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "app/qt/Screenshots.h"
#include "platform/Synchronize.h"

namespace {

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         (platform != nullptr && *platform != '\0');
}

}  // namespace

int main(int argc, char** argv) {
  tvx::app::WizardArguments arguments;
  int exitCode = 0;
  if (!tvx::app::ParseWizardArguments({argv + 1, argv + argc}, !HasDisplay(), arguments,
                                      exitCode)) {
    return exitCode;
  }
  const auto backend = tvx::app::StartWizardBackend(arguments, exitCode);
  if (!backend) return exitCode;
  if (arguments.console && arguments.screenshots.empty()) {
    return tvx::app::FinishWizard(*backend, tvx::app::RunConsoleWizard(arguments.force));
  }

  QApplication application(argc, argv);
  tvx::app::NameApplication();
  tvx::app::QtDispatcher dispatcher;
  tvx::platform::SetSyncDispatcher(&dispatcher);
  int result;
  {
    tvx::app::TMainForm form(tvx::app::UpdatePassStarter(backend->Report()));
    if (!arguments.screenshots.empty()) {
      result = tvx::app::RunScreenshotTour(form, QString::fromStdString(arguments.screenshots));
    } else {
      form.show();
      result = QApplication::exec();
    }
    tvx::app::ServeEndingPasses(dispatcher);
  }
  tvx::platform::SetSyncDispatcher(nullptr);
  return tvx::app::FinishWizard(*backend, result);
}
