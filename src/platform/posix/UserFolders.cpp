#include "platform/UserFolders.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace tvx::platform {

namespace {

std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A relative path is no such place, as the base directory convention says.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// PRETTY_NAME of the distribution, without its quotes.
std::string Distribution() {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      std::string name = line.substr(12);
      if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'')) {
        name = name.substr(1, name.size() - 2);
      }
      return name;
    }
  }
  return {};
}

}  // namespace

std::filesystem::path ReportFolder() {
  std::filesystem::path state = FromEnvironment("XDG_STATE_HOME");
  if (state.empty()) {
    const std::filesystem::path home = FromEnvironment("HOME");
    if (home.empty()) return {};
    state = home / ".local" / "state";
  }
  return state / "tvx-bootloader" / "reports";
}

std::string SystemDescription() {
  utsname names{};
  std::string text = uname(&names) == 0 ? std::string(names.sysname) + " " + names.release
                                        : std::string("Linux");
  const std::string distribution = Distribution();
  if (!distribution.empty()) text += " (" + distribution + ")";
  return text;
}

}  // namespace tvx::platform
