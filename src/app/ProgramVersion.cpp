/*
 * Builds the version line from the program's name, the version set at build time and the carried
 * firmware's version.
 */
#include "app/ProgramVersion.h"

#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"

namespace tvx::app {

std::string VersionLine(const std::string& program) {
  // The project's version, from CMake.
  return program + " " + TVX_PROGRAM_VERSION + " (mitgebrachte Firmware " +
         device::VersionText(firmware::CarriedFirmwareVersion()) + ")";
}

}  // namespace tvx::app
