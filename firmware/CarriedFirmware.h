#pragma once

#include <cstdint>

namespace tvx::firmware {

// The firmware version the program brings stations up to: the one built into it as the
// resource FIRMWARE (a build setting, TVX_FIRMWARE_VERSION).
uint16_t CarriedFirmwareVersion();

// Registers what the program carries: FIRMWARE (Intel HEX text of the carried firmware) and
// MAINFORM (the stored data of the wizard's form). Front ends call it once at start.
void RegisterCarriedResources();

}  // namespace tvx::firmware
