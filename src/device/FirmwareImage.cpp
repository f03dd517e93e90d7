#include "device/FirmwareImage.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "container/Container.h"
#include "container/HexLimits.h"
#include "platform/FileRead.h"
#include "platform/SystemError.h"

namespace tvx::device {

namespace {

// A field that holds no hexadecimal digit, or a read error: the whole build fails.
struct Malformed : std::runtime_error {
  Malformed() : std::runtime_error("malformed") {}
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw Malformed();
}

// Reads a field of `width` hexadecimal characters from pos; one cut short by the end of the
// line is read from what remains, one with nothing left is malformed.
uint32_t Field(std::string_view line, size_t& pos, size_t width) {
  if (pos >= line.size()) throw Malformed();
  uint32_t value = 0;
  for (size_t i = 0; i < width && pos < line.size(); ++i, ++pos) {
    value = value * 16 + static_cast<uint32_t>(HexDigit(line[pos]));
  }
  return value;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// Walks the lines of a HEX text and places its data records into the image.
class Parser {
 public:
  Parser(TFirmwareImage& image, TNamedBytes* named, uint32_t flashBase)
      : image_(image), named_(named), flashBase_(flashBase) {}

  // False, with the message, when a data record lies outside the window.
  bool Line(std::string_view line, std::string& error) {
    if (line.empty() || line[0] != ':') return true;
    size_t pos = 1;
    const uint32_t count = Field(line, pos, 2);
    const uint32_t offset = Field(line, pos, 4);
    const uint32_t type = Field(line, pos, 2);
    // Records of up to 255 data bytes, as other toolchains write them.
    std::array<uint8_t, 255> data{};
    for (uint32_t i = 0; i < count; ++i)
      data[i] = static_cast<uint8_t>(Field(line, pos, 2));

    const uint32_t address = extendedBase_ + offset;
    switch (type) {
      case 0: {
        // An empty record places nothing, so it cannot lie outside the window either.
        if (count == 0) return true;
        const uint64_t end = uint64_t{address} + count;
        if (address < flashBase_ || end > uint64_t{flashBase_} + image_.size()) {
          error =
              "Die Adresse 0x" + Hex8(address - flashBase_) + " liegt ausserhalb des Flashbereichs";
          return false;
        }
        std::copy_n(data.begin(), count, image_.begin() + (address - flashBase_));
        if (named_ != nullptr) {
          std::fill_n(named_->begin() + (address - flashBase_), count, true);
        }
        return true;
      }
      case 2:
        extendedBase_ = uint32_t{data[0]} * 4096 + uint32_t{data[1]} * 16;
        return true;
      case 4:
        extendedBase_ = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16;
        return true;
      default:
        return true;  // end of file, start addresses: nothing to place
    }
  }

 private:
  TFirmwareImage& image_;
  TNamedBytes* named_;
  const uint32_t flashBase_;
  uint32_t extendedBase_ = 0;
};

}  // namespace

namespace {

// The window's image, filled by feed (which hands each line to the parser); the failures that
// any source of lines shares.
template <typename Feed>
std::optional<TFirmwareImage> Build(uint32_t FlashBase, uint32_t WindowSize, std::string& Error,
                                    TNamedBytes* Named, Feed feed) {
  if (Named != nullptr) Named->clear();
  if (WindowSize == 0) return std::nullopt;
  TFirmwareImage image(WindowSize, 0xFF);
  TNamedBytes named;
  if (Named != nullptr) named.assign(WindowSize, false);
  Parser parser(image, Named != nullptr ? &named : nullptr, FlashBase);
  try {
    if (!feed(parser)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // not a message: the caller's concern
  } catch (const std::exception&) {
    Error = "Allgemeine Zugriffsverletzung";
    return std::nullopt;
  }
  if (Named != nullptr) *Named = std::move(named);
  return image;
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
    return Build(FlashBase, WindowSize, Error, Named, [&](Parser& parser) {
      for (int i = 0; i < Container->LineCount(); ++i) {
        if (!parser.Line(Container->GetLine(i), Error)) return false;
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
      Error = "Allgemeine Zugriffsverletzung";
      break;
  }
  return std::nullopt;
}

std::optional<TFirmwareImage> BuildFirmwareEx(uint32_t FlashBase, uint32_t WindowSize,
                                              std::string_view HexText, std::string& Error,
                                              TNamedBytes* Named) {
  Error.clear();
  return Build(FlashBase, WindowSize, Error, Named, [&](Parser& parser) {
    while (!HexText.empty()) {
      const size_t end = HexText.find('\n');
      std::string_view line = HexText.substr(0, end);
      HexText.remove_prefix(end == std::string_view::npos ? HexText.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!parser.Line(line, Error)) return false;
    }
    return true;
  });
}

}  // namespace tvx::device
