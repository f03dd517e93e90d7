/*
 * Turns the program's arguments into simulator options in one pass from left to right. Arguments
 * that belong to the simulator fill the options and mark the simulator as requested; the rest are
 * handed back in their order. The first problem ends the parse with its text in the result's
 * error, which stays empty on success. Folders are checked as they are met, station numbers of
 * faults only after the pass.
 */
#include "sim/SimCommandLine.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/SystemError.h"

namespace tvx::sim {

namespace {

// The error text for --sim=N spells this limit out, so the two change together.
constexpr int kMaxStations = 64;

// "--name=value", or "--name" followed by the value in the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name,
               std::string& value, bool& matched, std::string& error) {
  // False means only that the value is missing; an argument that is some other option gives true
  // with matched false, so callers check both.
  const std::string_view arg = args[i];
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= args.size()) {
      error = std::string(name) + " braucht einen Wert.";
      return false;
    }
    // Moves the caller's index past the value. The next argument is taken whatever it looks like:
    // "--sim-timing --sim" yields the value "--sim".
    value = args[++i];
    return true;
  }
  // The '=' must follow the name directly, so "--sim-timings=usb" is no match. "--sim-state=" does
  // match, with an empty value.
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    matched = true;
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return true;
}

// A folder that exists or can be made; what cannot be one is a wrong command line, found before
// the simulator starts.
std::string StateDirProblem(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(dir, ec);
  // A missing folder is no error here, as it can still be made.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return "--sim-state " + dir + ": " + platform::SystemErrorText(ec) + ".";
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    return "--sim-state " + dir + " ist kein Ordner.";
  // Windows says "not found" for a path through a file; the nearest part that exists tells.
  for (std::filesystem::path part = std::filesystem::path(dir).parent_path();
       !part.empty() && part != part.parent_path(); part = part.parent_path()) {
    const std::filesystem::file_status above = std::filesystem::status(part, ec);
    if (!std::filesystem::exists(above)) continue;
    if (!std::filesystem::is_directory(above))
      return "--sim-state " + dir + ": " + platform::SystemErrorText(ENOTDIR) + ".";
    // The nearest existing ancestor is a folder, so those above it need no look.
    break;
  }
  return {};
}

// A fault for a station that is not simulated would never fire.
std::string FaultStationProblem(const SimOptions& options) {
  for (const Fault& fault : options.faults) {
    // Station 0 stands for every station and passes; the others count from 1, so with two stations
    // 2 passes and 3 is refused.
    if (fault.station <= options.stations) continue;
    const std::string simulated =
        options.stations == 1
            ? "simuliert wird nur 1 Station"
            : "simuliert werden nur " + std::to_string(options.stations) + " Stationen";
    return "--sim-fault: Station " + std::to_string(fault.station) + " gibt es nicht, " +
           simulated + " (--sim=N für mehr).";
  }
  return {};
}

}  // namespace

// After an error the result is only partly filled, and requested may already be set, so error is
// to be looked at first.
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
      // The end check refuses trailing text: "4x" parses as 4 but stops at the x.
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
      // Repeated --sim-fault options add up, whereas for timing and folder the last one wins.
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
      result.error = StateDirProblem(value);
      if (!result.error.empty()) return result;
      result.options.stateDir = value;
      result.requested = true;
      continue;
    }
    // An unknown option such as "--sim-foo" lands here too, without an error.
    result.rest.emplace_back(arg);
  }
  // After every option: --sim=N may stand behind the faults.
  result.error = FaultStationProblem(result.options);
  return result;
}

}  // namespace tvx::sim
