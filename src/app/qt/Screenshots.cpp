#include "app/qt/Screenshots.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include "app/ScreenshotTour.h"
#include "app/qt/MainForm.h"

namespace tvx::app {

namespace {

constexpr int kShowTimeoutMs = 5000;

class QtTourWindow final : public TTourWindow {
 public:
  explicit QtTourWindow(TMainForm& form) : fForm(form) {}

  void Show() override {
    fForm.show();
    fForm.raise();
    fForm.activateWindow();
    WaitUntil([this] { return fForm.isVisible(); }, kShowTimeoutMs);
  }

  void CheckSameVersion() override {
    fForm.findChild<QCheckBox*>(QString::fromLatin1(pass::kCheckBoxName))->setChecked(true);
  }

  void Click(pass::TButton button) override {
    fForm.findChild<QPushButton*>(QString::fromLatin1(pass::ButtonSpec(button).Name))->click();
    QCoreApplication::processEvents();
  }

  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;  // wakes the loop when nothing else does
    tick.start(20);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
  }

  bool Save(const std::string& path) override {
    return fForm.grab().save(QString::fromStdString(path), "PNG");
  }

 private:
  TMainForm& fForm;
};

}  // namespace

int RunScreenshotTour(TMainForm& form, const QString& dir) {
  QtTourWindow window(form);
  return RunScreenshotTour(form.Model(), window, dir.toStdString());
}

}  // namespace tvx::app
