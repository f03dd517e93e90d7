#pragma once

#include <QString>

namespace tvx::app {

class TMainForm;

// Shows the form and walks it through its five pages with real update passes (the simulator's
// stations with --sim), saving a picture of the whole window of each into dir:
// 1-introduction, 2-connection, 3-update (mid-pass), 4-success, 5-fail (.png). The fail page
// comes from a pass that loses its simulated station on purpose, or from --sim-fault. Returns
// 0 when all five were saved, else 1 with the reason on standard error.
int RunScreenshotTour(TMainForm& form, const QString& dir);

}  // namespace tvx::app
