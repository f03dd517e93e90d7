/*
 * Returns the carried firmware's version, a macro fixed at compile time.
 */
#include "firmware/CarriedFirmware.h"

namespace tvx::firmware {

uint16_t CarriedFirmwareVersion() {
  return TVX_CARRIED_FIRMWARE_VERSION;
}

}  // namespace tvx::firmware
