#include "app/ScreenshotTour.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/HidBackend.h"
#include "sim/SimBus.h"

namespace tvx::app {

namespace {

constexpr int kSettleMs = 200;
constexpr int kPassTimeoutMs = 10 * 60 * 1000;
// How far into the failing pass its station leaves: past identification, into the download.
constexpr uint32_t kRequestsBeforeVanishing = 100;

class Tour {
 public:
  Tour(pass::TWizardModel& model, TTourWindow& window, std::string dir)
      : fModel(model), fWindow(window), fDir(std::move(dir)) {}

  int Run() {
    std::error_code error;
    std::filesystem::create_directories(fDir, error);
    if (error) return Fail("cannot create " + fDir);
    fWindow.Show();
    // Let the window manager and the first paint settle.
    fWindow.WaitUntil([] { return false; }, kSettleMs);

    if (!Save("1-introduction")) return 1;
    // Also brings stations up that are at the carried version already.
    fWindow.CheckSameVersion();
    fWindow.Click(pass::TButton::Next);
    if (!Save("2-connection")) return 1;

    fWindow.Click(pass::TButton::Next);
    const bool midPass = fWindow.WaitUntil(
        [this] {
          const pass::TProgressState& bar = fModel.Progress();
          if (fModel.ActivePage() != pass::TPage::Update) return true;
          const int span = bar.Max - bar.Min;
          return bar.Visible && span > 0 && bar.Position - bar.Min >= span / 3;
        },
        kPassTimeoutMs);
    if (!midPass || fModel.ActivePage() != pass::TPage::Update) {
      // A fault that ends the pass before it writes still leaves its failure page to be seen.
      if (fModel.ActivePage() == pass::TPage::Fail) Save("5-fail");
      return Fail(
          "the update pass ended before it showed its progress: is there a station "
          "(--sim)?");
    }
    if (!Save("3-update")) return 1;
    if (!WaitForPassEnd()) return 1;

    // The first pass ends on one end page; a second pass gives the other.
    const pass::TPage first = fModel.ActivePage();
    if (first != pass::TPage::Success && first != pass::TPage::Fail) {
      return Fail("the update pass ended on neither the success nor the fail page");
    }
    if (!Save(first == pass::TPage::Success ? "4-success" : "5-fail")) return 1;
    // A fault of --sim-fault that fired once is spent by now.
    if (first == pass::TPage::Success) LoseStationsMidPass();
    fWindow.Click(pass::TButton::ReStart);
    fWindow.Click(pass::TButton::Next);
    if (!WaitForPassEnd()) return 1;
    if (first == pass::TPage::Fail) {
      if (fModel.ActivePage() != pass::TPage::Success) {
        return Fail("the second pass did not succeed either: no picture of the success page");
      }
      return Save("4-success") ? 0 : 1;
    }
    if (fModel.ActivePage() != pass::TPage::Fail) {
      // No station could be made to fail (real devices): the page as a failed pass leaves it.
      const std::string text = "Die Verbindung zur Travonix wurde unterbrochen.";
      pass::ShowPassFailed(fModel, text, text);
    }
    return Save("5-fail") ? 0 : 1;
  }

 private:
  bool WaitForPassEnd() {
    if (fWindow.WaitUntil([this] { return fModel.ActivePage() != pass::TPage::Update; },
                          kPassTimeoutMs)) {
      return true;
    }
    Fail("the update pass did not end");
    return false;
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
    fModel.Repaint();
    const std::string path = (std::filesystem::path(fDir) / (std::string(name) + ".png")).string();
    if (fWindow.Save(path)) {
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      return true;
    }
    Fail("cannot write " + path);
    return false;
  }

  static int Fail(const std::string& reason) {
    std::fprintf(stderr, "Bildschirmfotos: %s\n", reason.c_str());
    return 1;
  }

  pass::TWizardModel& fModel;
  TTourWindow& fWindow;
  std::string fDir;
};

}  // namespace

int RunScreenshotTour(pass::TWizardModel& model, TTourWindow& window, const std::string& dir) {
  return Tour(model, window, dir).Run();
}

}  // namespace tvx::app
