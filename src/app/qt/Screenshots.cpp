#include "app/qt/Screenshots.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/qt/MainForm.h"
#include "platform/HidBackend.h"
#include "sim/SimBus.h"

namespace tvx::app {

namespace {

constexpr int kShowTimeoutMs = 5000;
constexpr int kPassTimeoutMs = 10 * 60 * 1000;
// How far into the failing pass its station leaves: past identification, into the download.
constexpr uint32_t kRequestsBeforeVanishing = 100;

// Runs the event loop until done() holds; false when timeoutMs passed first.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer tick;  // wakes the loop when nothing else does
  tick.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class Tour {
 public:
  Tour(TMainForm& form, const QString& dir) : fForm(form), fDir(dir) {}

  int Run() {
    if (!QDir().mkpath(fDir)) return Fail("cannot create " + fDir);
    fForm.show();
    fForm.raise();
    fForm.activateWindow();
    WaitUntil([this] { return fForm.isVisible(); }, kShowTimeoutMs);
    // Let the window manager and the first paint settle.
    WaitUntil([] { return false; }, 200);

    if (!Save("1-introduction")) return 1;
    // Also brings stations up that are at the carried version already.
    Find<QCheckBox>("CheckBoxUpdateSameVersion")->setChecked(true);
    Click("BitBtnNext");
    if (!Save("2-connection")) return 1;

    Click("BitBtnNext");
    const bool midPass = WaitUntil(
        [this] {
          const auto* bar = Find<QProgressBar>("ProgressBarUpdate");
          if (fForm.Model().ActivePage() != TPage::Update) return true;
          const int span = bar->maximum() - bar->minimum();
          return bar->isVisible() && span > 0 && bar->value() - bar->minimum() >= span / 3;
        },
        kPassTimeoutMs);
    if (!midPass || fForm.Model().ActivePage() != TPage::Update) {
      // A fault that ends the pass before it writes still leaves its failure page to be seen.
      if (fForm.Model().ActivePage() == TPage::Fail) Save("5-fail");
      return Fail(
          "the update pass ended before it showed its progress: is there a station "
          "(--sim)?");
    }
    if (!Save("3-update")) return 1;
    if (!WaitForPassEnd()) return 1;

    // The first pass ends on one end page; a second pass gives the other.
    const TPage first = fForm.Model().ActivePage();
    if (first != TPage::Success && first != TPage::Fail) {
      return Fail("the update pass ended on neither the success nor the fail page");
    }
    if (!Save(first == TPage::Success ? "4-success" : "5-fail")) return 1;
    // A fault of --sim-fault that fired once is spent by now.
    if (first == TPage::Success) LoseStationsMidPass();
    Click("BitBtnReStart");
    Click("BitBtnNext");
    if (!WaitForPassEnd()) return 1;
    if (first == TPage::Fail) {
      if (fForm.Model().ActivePage() != TPage::Success) {
        return Fail("the second pass did not succeed either: no picture of the success page");
      }
      return Save("4-success") ? 0 : 1;
    }
    if (fForm.Model().ActivePage() != TPage::Fail) ShowFailPage();
    return Save("5-fail") ? 0 : 1;
  }

 private:
  template <typename T>
  T* Find(const char* name) const {
    return fForm.findChild<T*>(QString::fromLatin1(name));
  }

  void Click(const char* button) {
    Find<QPushButton>(button)->click();
    QCoreApplication::processEvents();
  }

  bool WaitForPassEnd() {
    if (WaitUntil([this] { return fForm.Model().ActivePage() != TPage::Update; }, kPassTimeoutMs)) {
      return true;
    }
    Fail("the update pass did not end");
    return false;
  }

  // No station could be made to fail (real devices): the page as a failed pass leaves it.
  void ShowFailPage() {
    const std::string text = "Die Verbindung zur Travonix wurde unterbrochen.";
    ShowPassFailed(fForm.Model(), text, text);
  }

  // The simulated stations drop off the bus some way into the next pass.
  static void LoseStationsMidPass() {
    auto* bus = dynamic_cast<sim::SimBus*>(&platform::Hid());
    if (bus == nullptr) return;
    for (int station = 0; station < bus->StationCount(); ++station) {
      sim::Fault vanish;
      vanish.kind = sim::FaultKind::kVanish;
      vanish.exchange = bus->Exchanges(station) + kRequestsBeforeVanishing;
      vanish.station = station + 1;
      bus->Faults(station).Add(vanish);
    }
  }

  bool Save(const char* name) {
    fForm.Repaint();
    const QString path = QDir(fDir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (fForm.grab().save(path, "PNG")) {
      std::printf("%s\n", qUtf8Printable(path));
      return true;
    }
    Fail("cannot write " + path);
    return false;
  }

  static int Fail(const QString& reason) {
    std::fprintf(stderr, "Bildschirmfotos: %s\n", qUtf8Printable(reason));
    return 1;
  }

  TMainForm& fForm;
  QString fDir;
};

}  // namespace

int RunScreenshotTour(TMainForm& form, const QString& dir) {
  return Tour(form, dir).Run();
}

}  // namespace tvx::app
