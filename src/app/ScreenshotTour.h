#pragma once

#include <functional>
#include <string>

#include "pass/WizardModel.h"

namespace tvx::app {

// What the tour needs of a front end's window; everything on its user-interface thread.
class TTourWindow {
 public:
  virtual ~TTourWindow() = default;
  // Shown, drawn and settled.
  virtual void Show() = 0;
  // The user ticks the check box "Bestehende Version überschreiben".
  virtual void CheckSameVersion() = 0;
  virtual void Click(pass::TButton button) = 0;
  // Handles the window's events until done() holds; false when timeoutMs passed first.
  virtual bool WaitUntil(const std::function<bool()>& done, int timeoutMs) = 0;
  // Saves a picture of the window as a PNG file at path; false when it could not.
  virtual bool Save(const std::string& path) = 0;
};

// Walks the wizard through its five pages with real update passes (the simulator's stations
// with --sim), saving a picture of each into dir: 1-introduction, 2-connection, 3-update
// (mid-pass), 4-success, 5-fail (.png). The fail page comes from a pass that loses its
// simulated station on purpose, or from --sim-fault. Returns 0 when all five were saved, else 1
// with the reason on standard error.
int RunScreenshotTour(pass::TWizardModel& model, TTourWindow& window, const std::string& dir);

}  // namespace tvx::app
