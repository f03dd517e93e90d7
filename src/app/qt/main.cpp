// TVX_BootLoader: the wizard that brings every connected station up to the carried firmware.
// Without a display it runs the same update pass in the terminal.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardStart.h"
#include "app/qt/MainForm.h"
#include "app/qt/QtDispatcher.h"
#include "app/qt/Screenshots.h"
#include "app/qt/SingleInstance.h"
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
  if (arguments.console && arguments.screenshots.empty()) {
    const auto backend = tvx::app::StartWizardBackend(arguments, exitCode);
    if (!backend) return exitCode;
    return tvx::app::FinishWizard(*backend, tvx::app::RunConsoleWizard(arguments.force));
  }

  QApplication application(argc, argv);
  tvx::app::NameApplication();
  // One wizard window per user; a screenshot tour is no wizard the user works in.
  std::optional<tvx::app::SingleInstance> single;
  if (arguments.screenshots.empty()) {
    single.emplace(tvx::app::RuntimeFolder());
    switch (single->Take()) {
      case tvx::app::SingleInstance::Claim::kFirst:
        break;
      case tvx::app::SingleInstance::Claim::kHandedOver:
        std::fputs("TVX_BootLoader läuft bereits; sein Fenster wurde nach vorne geholt.\n", stderr);
        return 0;
      case tvx::app::SingleInstance::Claim::kUnreachable:
        std::fputs(
            "TVX_BootLoader läuft bereits, antwortet aber nicht; es wurde kein zweites Fenster "
            "geöffnet.\n",
            stderr);
        return 1;
    }
  }
  const auto backend = tvx::app::StartWizardBackend(arguments, exitCode);
  if (!backend) return exitCode;
  tvx::app::QtDispatcher dispatcher;
  tvx::platform::SetSyncDispatcher(&dispatcher);
  int result;
  {
    tvx::app::TMainForm form(tvx::app::UpdatePassStarter(backend->Report()));
    if (single) {
      QObject::connect(&*single, &tvx::app::SingleInstance::RaiseRequested, &form,
                       [&form] { tvx::app::BringToFront(form); });
    }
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
