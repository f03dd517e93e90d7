#include "cli/InputFile.h"

#include <cerrno>

#include "cli/CommandLine.h"
#include "platform/FileRead.h"
#include "platform/Interrupt.h"
#include "platform/SystemError.h"

namespace tvx::cli {

std::optional<std::string> ReadInputFile(const std::filesystem::path& file, uint64_t maxSize,
                                         std::string& error, size_t maxLine) {
  using Fault = platform::FileContents::Fault;
  platform::FileContents contents = platform::ReadWholeFile(file, maxSize, maxLine);
  const std::string path = file.string();
  switch (contents.fault) {
    case Fault::kNone:
      return std::move(contents.bytes);
    case Fault::kMissing:
      error = "Die Datei " + path + " wurde nicht gefunden!";
      break;
    case Fault::kFolder:
      error = "Die Datei " + path + " " + platform::SystemErrorText(EISDIR) + "!";
      break;
    case Fault::kUnreadable:
      error =
          "Die Datei " + path + " kann nicht gelesen werden" +
          (contents.systemError != 0 ? ": " + platform::SystemErrorText(contents.systemError) + "."
                                     : ".");
      break;
    case Fault::kTooLarge:
      error = "Die Datei " + path + " ist zu groß (höchstens " +
              std::to_string(maxSize / 1'000'000) + " MB).";
      break;
    case Fault::kLineTooLong:
      error = "Die Datei " + path + " ist keine Intel-HEX-Datei: Zeile " +
              std::to_string(contents.line) + " ist länger als " + std::to_string(maxLine) +
              " Zeichen.";
      break;
    case Fault::kInterrupted:
      error = "Das Warten auf die Datei " + path + " wurde abgebrochen; nichts wurde geschrieben.";
      break;
  }
  return std::nullopt;
}

int InputFailureCode() {
  return platform::InterruptRequested() ? 128 + platform::InterruptSignal() : kUsage;
}

}  // namespace tvx::cli
