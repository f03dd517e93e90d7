#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvx::platform {

// A command-line option with a value, "--name VALUE" or "--name=VALUE". True when args[i] is the
// option: the value is taken and i moved past it, or error says that the value is missing (a
// next argument that starts with "--" is another option, not the value).
inline bool TakeOptionValue(const std::vector<std::string>& args, size_t& i, std::string_view name,
                            std::string& value, std::string& error) {
  const std::string_view arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size() || std::string_view(args[i + 1]).substr(0, 2) == "--") {
      error = std::string(name) + " braucht einen Wert.";
      return true;
    }
    value = args[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    if (value.empty()) error = std::string(name) + " braucht einen Wert.";
    return true;
  }
  return false;
}

}  // namespace tvx::platform
