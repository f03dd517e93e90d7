#pragma once

#include <string>

namespace tvx::app {

// What --version prints, for either program: "tvxboot 1.0.10 (mitgebrachte Firmware 1.0A)".
std::string VersionLine(const std::string& program);

}  // namespace tvx::app
