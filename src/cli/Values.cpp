/*
 * Formats numbers as zero-padded hex and opens the chosen station for commands that need its
 * running application. The caller's pointer is filled last, after the choice and the mode check
 * have passed, so a failure leaves it as it was.
 */
#include "cli/Values.h"

#include <cstdio>

#include "app/SessionReport.h"

namespace tvx::cli {

std::string Hex(uint64_t value, int digits) {
  // Room for "0x", up to 21 digits and the terminator; a 64-bit value needs 16.
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

int OpenRunningStation(const CommandLine& line, bool changes, const char* what,
                       std::unique_ptr<Station>& station) {
  // A command that changes a station leaves a report.
  if (changes) {
    if (app::SessionReport* report = app::SessionReport::Current()) report->Keep(true);
  }
  ChosenStation chosen = ChooseStation({line.station, line.path, changes}, nullptr);
  if (!chosen.station) return Fail(chosen.exitCode, chosen.error);
  if (!chosen.note.empty()) std::fprintf(stderr, "tvxboot: %s\n", chosen.note.c_str());
  const device::TDeviceMode mode = chosen.station->device->Mode();
  if (mode != device::dmProgram) {
    return Fail(kFailed, std::string("Die Station läuft nicht mit ihrer Anwendung (Modus: ") +
                             ModeText(mode) + "); " + what);
  }
  station = std::move(chosen.station);
  return kSuccess;
}

}  // namespace tvx::cli
