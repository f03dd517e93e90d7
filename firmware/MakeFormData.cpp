// Writes the stored data of the wizard's firmware container: an Intel HEX file read into a
// TStringContainer with the properties it had when the form was saved at design time.
//   tvx_make_form_data --hex FILE --version V --name NAME --file-name PATH OUTPUT
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "container/Container.h"
#include "container/FormData.h"

namespace {

int Usage() {
  std::fputs(
      "Aufruf: tvx_make_form_data --hex DATEI --version V --name NAME --file-name PFAD "
      "AUSGABE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string hex;
  std::string version;
  std::string name;
  std::string fileName;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string* value = arg == "--hex"         ? &hex
                         : arg == "--version"   ? &version
                         : arg == "--name"      ? &name
                         : arg == "--file-name" ? &fileName
                                                : nullptr;
    if (value != nullptr && i + 1 < argc) {
      *value = argv[++i];
    } else if (output.empty() && arg.rfind("--", 0) != 0) {
      output = arg;
    } else {
      return Usage();
    }
  }
  char* end = nullptr;
  const unsigned long number = std::strtoul(version.c_str(), &end, 0);
  if (hex.empty() || name.empty() || output.empty() || version.empty() || *end != '\0' ||
      number > 0xFFFF) {
    return Usage();
  }

  try {
    tvx::container::TStringContainer container;
    if (!container.Reload(hex, static_cast<uint16_t>(number))) {
      std::fprintf(stderr, "tvx_make_form_data: %s nicht gefunden\n", hex.c_str());
      return 1;
    }
    // The path the designer's file dialog chose; only streaming may set it.
    container.SetLoading(true);
    container.SetFileName(fileName);
    container.SetLoading(false);

    const std::string text = tvx::container::WriteStringContainer(container, name);
    const std::filesystem::path temporary = output + ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file.flush()) {
        std::fprintf(stderr, "tvx_make_form_data: %s lässt sich nicht schreiben\n",
                     temporary.string().c_str());
        return 1;
      }
    }
    std::filesystem::rename(temporary, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tvx_make_form_data: %s\n", e.what());
    return 1;
  }
  return 0;
}
