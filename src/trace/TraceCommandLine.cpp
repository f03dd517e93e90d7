#include "trace/TraceCommandLine.h"

#include <string_view>

namespace tvx::trace {

namespace {

// "--name VALUE" or "--name=VALUE"; true when args[i] is the option (value taken, i moved on).
bool TakeValue(const std::vector<std::string>& args, size_t& i, std::string_view name,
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

}  // namespace

TraceCommandLine ParseTraceCommandLine(const std::vector<std::string>& args) {
  TraceCommandLine result;
  std::string timing;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeValue(args, i, "--trace", result.trace, result.error) ||
        TakeValue(args, i, "--replay", result.replay, result.error) ||
        TakeValue(args, i, "--replay-timing", timing, result.error)) {
      if (!result.error.empty()) return result;
      continue;
    }
    result.rest.push_back(args[i]);
  }
  if (!timing.empty()) {
    if (timing != "fast" && timing != "recorded") {
      result.error = "--replay-timing: \"" + timing + "\" ist weder fast noch recorded.";
    } else if (result.replay.empty()) {
      result.error = "--replay-timing gilt nur mit --replay.";
    }
    result.recordedTiming = timing == "recorded";
  }
  return result;
}

}  // namespace tvx::trace
