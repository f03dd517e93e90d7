// The lines of a trace that --replay reads: each is read or refused with its number and why, and
// what was read writes out as a line that reads back the same.
#include <cstdlib>
#include <string>
#include <string_view>

#include "trace/TraceLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx::trace;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t number = 0;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string error;
    const auto line = ParseLine(text.substr(at, end - at), ++number, error);
    at = end + 1;
    if (!line) {
      if (!error.empty() && error.rfind("Zeile " + std::to_string(number) + ": ", 0) != 0)
        std::abort();
      continue;
    }
    const std::string written = FormatLine(*line);
    const auto again = ParseLine(written, number, error);
    if (!again || FormatLine(*again) != written || again->path != line->path ||
        again->kind != line->kind || again->frame != line->frame || again->text != line->text) {
      std::abort();
    }
  }
  return 0;
}
