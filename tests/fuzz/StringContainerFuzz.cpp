// The firmware container as it streams in with the form: read or refused with the line, and
// what was read writes out and reads back the same.
#include <cstdlib>
#include <string>

#include "container/Container.h"
#include "container/FormData.h"

namespace {

using tvx::container::TStringContainer;

bool Same(const TStringContainer& a, const TStringContainer& b) {
  return a.Name() == b.Name() && a.ID() == b.ID() && a.ModuleType() == b.ModuleType() &&
         a.HardwareVersion() == b.HardwareVersion() && a.SoftwareVersion() == b.SoftwareVersion() &&
         a.UpdateOnOpen() == b.UpdateOnOpen() && a.Secure() == b.Secure() &&
         a.StoredLines() == b.StoredLines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx::container;
  TStringContainer container;
  std::string error;
  if (!ReadStringContainer(std::string_view(reinterpret_cast<const char*>(data), size), container,
                           error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (int line = 0; line < container.LineCount(); ++line)
    (void)container.GetLine(line);

  const std::string written = WriteStringContainer(container, container.Name());
  TStringContainer again;
  if (!ReadStringContainer(written, again, error) || !Same(container, again)) std::abort();
  return 0;
}
