#include "device/FirmwareImage.h"

#include <cerrno>
#include <exception>
#include <new>

#include "container/Container.h"
#include "container/HexLimits.h"
#include "container/HexReader.h"
#include "platform/FileRead.h"
#include "platform/SystemError.h"

namespace tvx::device {

namespace {

// The window's image, filled by feed (which hands each line to the lenient reader); the
// failures that any source of lines shares.
template <typename Feed>
std::optional<TFirmwareImage> Build(uint32_t FlashBase, uint32_t WindowSize, std::string& Error,
                                    TNamedBytes* Named, Feed feed) {
  if (Named != nullptr) Named->clear();
  if (WindowSize == 0) return std::nullopt;
  container::HexWindow window(WindowSize, Named != nullptr);
  container::HexReader reader(container::HexMode::kLenient,
                              container::PlaceInto(window, FlashBase));
  try {
    if (!feed(reader) || !reader.Finish(Error)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // not a message: the caller's concern
  } catch (const std::exception&) {
    Error = "Allgemeine Zugriffsverletzung";
    return std::nullopt;
  }
  if (Named != nullptr) *Named = std::move(window.named);
  return std::move(window.bytes);
}

}  // namespace

std::optional<TFirmwareImage> BuildFirmwareEx(uint32_t FlashBase, uint32_t WindowSize,
                                              const std::string& FileName,
                                              const container::TStringContainer* Container,
                                              std::string& Error, TNamedBytes* Named) {
  Error.clear();
  if (FileName.empty() && Container == nullptr) {
    Error = "Die Parameter der Routine BuildFirmwareEx sind ungültig (FN=" + FileName +
            ", SC=0x00000000)!";
    return std::nullopt;
  }
  if (FileName.empty()) {
    return Build(FlashBase, WindowSize, Error, Named, [&](container::HexReader& reader) {
      for (int i = 0; i < Container->LineCount(); ++i) {
        if (!reader.Line(Container->GetLine(i), Error)) return false;
      }
      return true;
    });
  }
  using Fault = platform::FileContents::Fault;
  const platform::FileContents file =
      platform::ReadWholeFile(FileName, container::kMaxHexFileSize, container::kMaxHexLineLength);
  switch (file.fault) {
    case Fault::kNone:
      return BuildFirmwareEx(FlashBase, WindowSize, file.bytes, Error, Named);
    case Fault::kMissing:
      Error = "Die Datei " + FileName + " wurde nicht gefunden!";
      break;
    case Fault::kFolder:
      Error = "Die Datei " + FileName + " " + platform::SystemErrorText(EISDIR) + "!";
      break;
    case Fault::kTooLarge:
      Error = "Die Datei " + FileName + " ist größer als " +
              std::to_string(container::kMaxHexFileSize / 1'000'000) + " MB!";
      break;
    case Fault::kLineTooLong:
      Error = "Zeile " + std::to_string(file.line) + " der Datei " + FileName + " ist länger als " +
              std::to_string(container::kMaxHexLineLength) + " Zeichen!";
      break;
    case Fault::kUnreadable:
    case Fault::kInterrupted:
      Error = "Allgemeine Zugriffsverletzung";
      break;
  }
  return std::nullopt;
}

std::optional<TFirmwareImage> BuildFirmwareEx(uint32_t FlashBase, uint32_t WindowSize,
                                              std::string_view HexText, std::string& Error,
                                              TNamedBytes* Named) {
  Error.clear();
  return Build(FlashBase, WindowSize, Error, Named,
               [&](container::HexReader& reader) { return reader.Lines(HexText, Error); });
}

}  // namespace tvx::device
