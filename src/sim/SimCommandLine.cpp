#include "sim/SimCommandLine.h"

#include <charconv>
#include <string_view>

namespace tvx::sim {

namespace {

constexpr int kMaxStations = 64;

// "--name=value", or "--name" followed by the value in the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name,
               std::string& value, bool& matched, std::string& error) {
  const std::string_view arg = args[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= args.size()) {
      error = std::string(name) + " braucht einen Wert.";
      return false;
    }
    value = args[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    matched = true;
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return true;
}

}  // namespace

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& args, const char* backendEnv,
                                   TimingProfile defaultTiming) {
  SimCommandLine result;
  result.options.timing = defaultTiming;
  result.requested = backendEnv != nullptr && std::string_view(backendEnv) == "sim";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string value;
    bool matched = false;
    if (arg == "--sim") {
      result.requested = true;
      continue;
    }
    if (arg.substr(0, 6) == "--sim=") {
      result.requested = true;
      const std::string_view n = arg.substr(6);
      int count = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), count);
      if (ec != std::errc() || end != n.data() + n.size() || count < 1 || count > kMaxStations) {
        result.error = "--sim=N: N muss eine Zahl von 1 bis 64 sein.";
        return result;
      }
      result.options.stations = count;
      continue;
    }
    if (!TakeValue(args, i, "--sim-timing", value, matched, result.error)) return result;
    if (matched) {
      const auto timing = TimingByName(value);
      if (!timing) {
        result.error = "--sim-timing: \"" + value + "\" ist weder instant noch usb.";
        return result;
      }
      result.options.timing = *timing;
      result.requested = true;
      continue;
    }
    if (!TakeValue(args, i, "--sim-fault", value, matched, result.error)) return result;
    if (matched) {
      std::string error;
      const auto faults = ParseFaultSpec(value, error);
      if (!faults) {
        result.error = error;
        return result;
      }
      result.options.faults.insert(result.options.faults.end(), faults->begin(), faults->end());
      result.requested = true;
      continue;
    }
    if (!TakeValue(args, i, "--sim-state", value, matched, result.error)) return result;
    if (matched) {
      if (value.empty()) {
        result.error = "--sim-state braucht einen Ordner.";
        return result;
      }
      result.options.stateDir = value;
      result.requested = true;
      continue;
    }
    result.rest.emplace_back(arg);
  }
  return result;
}

}  // namespace tvx::sim
