/*
 * Sorts the arguments in one pass into trace options and the rest, which keeps its order. The
 * timing is checked only after the pass, so --replay may stand before or after it. An empty timing
 * counts as not given. Callers must look at error before they use the other fields.
 */
#include "trace/TraceCommandLine.h"

#include "platform/OptionValue.h"

namespace tvx::trace {

TraceCommandLine ParseTraceCommandLine(const std::vector<std::string>& args) {
  TraceCommandLine result;
  std::string timing;
  for (size_t i = 0; i < args.size(); ++i) {
    using platform::TakeOptionValue;
    if (TakeOptionValue(args, i, "--trace", result.trace, result.error) ||
        TakeOptionValue(args, i, "--replay", result.replay, result.error) ||
        TakeOptionValue(args, i, "--replay-timing", timing, result.error)) {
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
