// The reader of a form's stored data, walked the way a form streams in any component: every
// text is read or refused with EFormError, never read past its end.
#include "container/FormReader.h"

namespace {

using tvx::container::FormReader;

void ReadObject(FormReader& reader, int depth) {
  std::string name;
  std::string className;
  reader.ReadObjectBegin(name, className);
  while (!reader.EndOfObject()) {
    if (reader.NextIsObject()) {
      if (depth == 0) return;  // the walk's own bound, not the reader's
      ReadObject(reader, depth - 1);
    } else {
      reader.ReadPropertyName();
      reader.SkipValue();
    }
  }
  reader.ReadObjectEnd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    FormReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    ReadObject(reader, 64);
    reader.ReadEndOfText();
  } catch (const tvx::container::EFormError&) {
  }
  return 0;
}
