#pragma once

#include <filesystem>
#include <string>

// Where this user's own files of the program go, as each system names such places, and what the
// system is, for the reports a run leaves.
namespace tvx::platform {

// Linux: $XDG_STATE_HOME/tvx-bootloader/reports, by default ~/.local/state/...; Windows:
// %LOCALAPPDATA%\TVX_BootLoader\Berichte. Empty when the system names no such place (no home).
std::filesystem::path ReportFolder();

// "Linux 6.1.0-28-amd64 (Debian GNU/Linux 12 (bookworm))", "Windows 10.0.19045".
std::string SystemDescription();

}  // namespace tvx::platform
