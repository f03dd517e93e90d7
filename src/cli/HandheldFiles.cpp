// Reading the files a handheld is flashed from: a HEX file read strictly and placed as it is
// read, or a binary file's bytes at an address.
#include "cli/HandheldFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "cli/InputFile.h"
#include "cli/Values.h"
#include "platform/SystemError.h"

namespace tvx::cli {

namespace {

namespace fs = std::filesystem;

// end is exclusive, hence the - 1 for the last address shown: 32 bytes from 0xFFFFF0 end at
// 0x100000F. The range must not be empty.
std::string BeyondHandheldFlash(uint64_t begin, uint64_t end) {
  return "Die Daten " + Hex(begin, 8) + "-" + Hex(end - 1, 8) +
         " reichen über 16 MiB hinaus; so weit reicht der Flash keines Handreglers.";
}

}  // namespace

// Compares from the back; the size test comes first because text must supply a character for each
// one in suffix. Only text is lowered, so an upper-case suffix would not match.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Each kind of failure is tested in turn to get its own message, and the size is judged before any
// memory is reserved. tooLarge continues a sentence that begins with the path and its size.
std::optional<std::vector<uint8_t>> ReadBinary(const std::string& path, uint64_t maxSize,
                                               const std::string& tooLarge, std::string& error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    error = "Die Datei " + path + " " + platform::SystemErrorText(EISDIR) + "!";
    return std::nullopt;
  }
  // A failed query is not reported as a missing file; it goes on to the next test, which calls the
  // file unreadable.
  if (!fs::exists(path, ec) && !ec) {
    error = "Die Datei " + path + " wurde nicht gefunden!";
    return std::nullopt;
  }
  if (!fs::is_regular_file(path, ec)) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  // Callers count on at least one byte: LoadFlashFile for a range that is not empty, CablePlan for
  // at least one block.
  if (size == 0) {
    error = "Die Datei " + path + " ist leer.";
    return std::nullopt;
  }
  if (size > maxSize) {
    error = "Die Datei " + path + " (" + std::to_string(size) + " Bytes) " + tooLarge;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  // Also fails if the file has become shorter since its size was taken, so a partial buffer is not
  // returned.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  return bytes;
}

// Cuts the data at sector borders. 32 bytes at 0x0FF0 put 16 at offset 4080 of sector 0, then 16
// at offset 0 of sector 0x1000.
void FlashImage::Put(uint64_t address, std::span<const uint8_t> data) {
  for (size_t done = 0; done < data.size();) {
    const uint64_t at = address + done;
    const auto sectorAddress = static_cast<uint32_t>(at - at % kSectorSize);
    const auto offset = static_cast<size_t>(at - sectorAddress);
    const size_t n = std::min<size_t>(kSectorSize - offset, data.size() - done);
    // Creates the sector, filled with 0xFF, on first use; later data for the same sector is added
    // to what is there.
    FlashSector& sector = sectors[sectorAddress];
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
                sector.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    // Tells a 0xFF that came from the file from one that merely fills a gap.
    std::fill_n(sector.covered.begin() + static_cast<std::ptrdiff_t>(offset), n, true);
    done += n;
  }
  dataBytes += data.size();
  // A maximum, because later data may lie at a lower address.
  end = std::max<uint64_t>(end, address + data.size());
}

std::optional<FlashImage> LoadFlashFile(const std::string& path, bool hasAddress,
                                        uint64_t baseAddress, std::string& error) {
  FlashImage image;
  if (EndsWith(path, ".hex")) {
    if (hasAddress) {
      error =
          "--address gilt nur für Binärdateien; eine Intel-HEX-Datei nennt ihre Adressen "
          "selbst.";
      return std::nullopt;
    }
    // Read once: what is checked is what is written.
    const auto text = ReadHexFile(path, error);
    if (!text) return std::nullopt;
    // Data beyond a handheld's flash is told only of a file that is whole otherwise.
    std::optional<std::string> beyond;
    const auto place = [&](const container::HexData& data, std::string&) {
      const uint64_t end = uint64_t{data.address} + data.bytes.size();
      if (!beyond && end > kMaxHandheldFlash) beyond = BeyondHandheldFlash(data.address, end);
      if (!beyond) image.Put(data.address, data.bytes);
      return true;
    };
    const auto summary = container::ReadHexText(*text, container::HexMode::kStrict, error, place);
    if (!summary || beyond) {
      error = path + ": " + (summary ? *beyond : error);
      return std::nullopt;
    }
    image.ranges = summary->ranges;
    return image;
  }
  const std::string tooLarge = "ist größer als der Flash eines Handreglers (höchstens 16 MiB).";
  const auto bytes = ReadBinary(path, kMaxHandheldFlash, tooLarge, error);
  if (!bytes) return std::nullopt;
  if (baseAddress + bytes->size() > kMaxHandheldFlash) {
    error = BeyondHandheldFlash(baseAddress, baseAddress + bytes->size());
    return std::nullopt;
  }
  image.Put(baseAddress, *bytes);
  image.ranges.push_back(
      {static_cast<uint32_t>(baseAddress), static_cast<uint32_t>(baseAddress + bytes->size())});
  return image;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text, std::string& error) {
  auto bytes = text.empty() ? std::nullopt : container::BytesFromHex(text);
  if (!bytes) error = "'" + text + "' sind keine Hex-Bytes (je zwei Hex-Ziffern, etwa 0a0b0c).";
  return bytes;
}

}  // namespace tvx::cli
