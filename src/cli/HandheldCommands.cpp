// handheld: the station's wireless handhelds by network address, and the handheld on its cable
// bus. Every argument is judged before the station is opened, so that a wrong call sends nothing.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/ConsoleReport.h"
#include "cli/Commands.h"
#include "cli/HexCheck.h"
#include "cli/InputFile.h"
#include "cli/Stations.h"
#include "cli/Values.h"

namespace tvx::cli {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Flash as the handheld's bootloader erases and checks it.
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kPageSize = 256;
// What the handheld answers for a sector whose pages all match their checksums.
constexpr uint8_t kAllPagesAgree = 0xFF;
// Its bootloader counts pages in 16 bits: no handheld flash reaches beyond 16 MiB.
constexpr uint64_t kMaxHandheldFlash = uint64_t{1} << 24;
// The handheld reads its EEPROM in blocks of this size and writes at most this much at once.
constexpr uint32_t kEEPromBlock = 48;
constexpr uint32_t kEEPromSpace = 0x10000;
// The cable handheld's boot mode writes blocks of 128 bytes, numbered by a one-byte segment.
constexpr size_t kCableBlock = 128;
constexpr uint32_t kMaxSegment = 255;

// "1 Sektor", "2 Sektoren".
std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Address(uint16_t networkAddress) {
  return Hex(networkAddress, 4);
}

// Decimal or 0x-hex, at most max.
bool ParseAtMost(const std::string& text, uint64_t max, uint64_t& value) {
  std::string ignored;
  uint64_t parsed = 0;
  if (!ParseNumber(text, parsed, ignored) || parsed > max) return false;
  value = parsed;
  return true;
}

std::string NumberError(const std::string& text, const std::string& what, uint64_t max) {
  return "'" + text + "' ist keine gültige Angabe für " + what + " (0 bis " + std::to_string(max) +
         ", dezimal oder 0x-hex).";
}

// ---- What a call asks for ------------------------------------------------------------------

struct Output {
  bool json = false;
};

// A command that passed every check that needs no station: whether it changes a handheld, and
// what it does once the station is open.
struct Plan {
  bool changes = false;
  std::function<int(device::TDevice&)> run;
};

// The words of one subcommand, taken in order; the first problem is kept for the user.
class Words {
 public:
  Words(const std::vector<std::string>& words, size_t first, std::string usage)
      : words_(words), next_(first), usage_(std::move(usage)) {}

  bool Number(const std::string& what, uint64_t max, uint64_t& value) {
    if (!Present(what)) return false;
    const std::string& text = words_[next_++];
    if (ParseAtMost(text, max, value)) return true;
    error = NumberError(text, what, max);
    return false;
  }
  bool OptionalNumber(const std::string& what, uint64_t max, uint64_t& value) {
    return next_ >= words_.size() || Number(what, max, value);
  }
  bool OnOff(bool& value) {
    if (!Present("on|off")) return false;
    const std::string& text = words_[next_++];
    if (text != "on" && text != "off") {
      error = "Erwartet wird on oder off, nicht '" + text + "'. Aufruf: " + usage_;
      return false;
    }
    value = text == "on";
    return true;
  }
  bool Text(const std::string& what, std::string& value) {
    if (!Present(what)) return false;
    value = words_[next_++];
    return true;
  }
  bool More() const { return next_ < words_.size(); }
  // True when nothing is left over.
  bool End() {
    if (next_ >= words_.size()) return true;
    error = "Überzähliges Argument '" + words_[next_] + "'. Aufruf: " + usage_;
    return false;
  }

  std::string error;

 private:
  bool Present(const std::string& what) {
    if (next_ < words_.size()) return true;
    error = what + " fehlt. Aufruf: " + usage_;
    return false;
  }

  const std::vector<std::string>& words_;
  size_t next_;
  std::string usage_;
};

int NoAnswer(uint16_t networkAddress, const std::string& request) {
  return Fail(kFailed, "Keine gültige Antwort des Handreglers " + Address(networkAddress) +
                           " auf " + request + ".");
}

int NoCableAnswer(const std::string& request) {
  return Fail(kFailed, "Keine gültige Antwort des Handreglers am Kabelbus auf " + request + ".");
}

// A reading prints its document or its lines; a change its confirmation.
int Show(const Output& out, const json& document, const std::string& text) {
  if (out.json) {
    std::printf("%s\n", document.dump(2).c_str());
  } else {
    std::fputs(text.c_str(), stdout);
  }
  return kSuccess;
}

// A record's fields by their names: as text with the value in the shape that suits it, and as
// plain numbers for programs.
enum class Shape { kDecimal, kHex2, kHex4, kHex8, kSize };
struct Field {
  const char* name;
  uint32_t value;
  Shape shape;
};

std::string FieldText(const Field& field) {
  switch (field.shape) {
    case Shape::kHex2:
      return Hex(field.value, 2);
    case Shape::kHex4:
      return Hex(field.value, 4);
    case Shape::kHex8:
      return Hex(field.value, 8);
    case Shape::kSize:
      return Hex(field.value, 8) + " (" + std::to_string(field.value) + ")";
    default:
      return std::to_string(field.value);
  }
}

std::string FieldLines(const std::vector<Field>& fields) {
  std::string text;
  for (const Field& field : fields) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-25s %s\n", (std::string(field.name) + ":").c_str(),
                  FieldText(field).c_str());
    text += line;
  }
  return text;
}

json FieldObject(const std::vector<Field>& fields) {
  json object = json::object();
  for (const Field& field : fields)
    object[field.name] = field.value;
  return object;
}

std::vector<Field> FlashInfoFields(const device::TFlashInfo& r) {
  return {{"TotalSize", r.TotalSize, Shape::kSize},
          {"ResourceOffset", r.ResourceOffset, Shape::kSize},
          {"Valid", r.Valid, Shape::kDecimal}};
}

std::vector<Field> TestVersionFields(const device::TTestVersion& r) {
  return {{"ResourceVersion", r.ResourceVersion, Shape::kHex8},
          {"ResourceRequiredVersion", r.ResourceRequiredVersion, Shape::kHex8},
          {"SPIFlashTotalSize", r.SPIFlashTotalSize, Shape::kSize},
          {"SPIFlashResourceOffset", r.SPIFlashResourceOffset, Shape::kSize},
          {"CPUType", r.CPUType, Shape::kHex8},
          {"SoftwareVersion", r.SoftwareVersion, Shape::kHex4}};
}

std::vector<Field> TestStateFields(const device::TTestState& r) {
  return {{"ADC_PositionValue", r.ADC_PositionValue, Shape::kDecimal},
          {"ADC_BatteryValue", r.ADC_BatteryValue, Shape::kDecimal},
          {"NumberButtonState", r.NumberButtonState, Shape::kHex4},
          {"FunctionButtonState", r.FunctionButtonState, Shape::kHex2},
          {"Position", r.Position, Shape::kDecimal},
          {"LQI", r.LQI, Shape::kDecimal},
          {"RSSI", r.RSSI, Shape::kDecimal}};
}

// ---- Files ---------------------------------------------------------------------------------

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The whole file, at most maxSize bytes; nullopt with a message for the user otherwise.
std::optional<std::vector<uint8_t>> ReadBinary(const std::string& path, uint64_t maxSize,
                                               const std::string& tooLarge, std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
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
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "Die Datei " + path + " kann nicht gelesen werden.";
    return std::nullopt;
  }
  return bytes;
}

// What a file puts into a handheld's flash, sector by sector. A sector's bytes that the file
// leaves out stay 0xFF, as its erase leaves them.
struct FlashSector {
  std::array<uint8_t, kSectorSize> bytes;
  std::vector<bool> covered = std::vector<bool>(kSectorSize, false);
  FlashSector() { bytes.fill(0xFF); }
};

struct FlashImage {
  std::map<uint32_t, FlashSector> sectors;  // by their first address
  std::vector<AddressRange> ranges;
  uint64_t dataBytes = 0;
  uint64_t end = 0;

  // address + data.size() stays within kMaxHandheldFlash: the caller made sure.
  void Put(uint64_t address, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size();) {
      const uint64_t at = address + done;
      const auto sectorAddress = static_cast<uint32_t>(at - at % kSectorSize);
      const auto offset = static_cast<size_t>(at - sectorAddress);
      const size_t n = std::min<size_t>(kSectorSize - offset, data.size() - done);
      FlashSector& sector = sectors[sectorAddress];
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
                  sector.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
      std::fill_n(sector.covered.begin() + static_cast<std::ptrdiff_t>(offset), n, true);
      done += n;
    }
    dataBytes += data.size();
    end = std::max<uint64_t>(end, address + data.size());
  }
};

std::string BeyondHandheldFlash(uint64_t begin, uint64_t end) {
  return "Die Daten " + Hex(begin, 8) + "-" + Hex(end - 1, 8) +
         " reichen über 16 MiB hinaus; so weit reicht der Flash keines Handreglers.";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The data records of HEX text that CheckHexText accepted, placed where it places them.
bool ReadHexData(const std::string& text, FlashImage& image, std::string& error) {
  std::istringstream lines(text);
  uint64_t base = 0;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) continue;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      const int high = HexDigit(line[i]);
      const int low = HexDigit(line[i + 1]);
      if (high < 0 || low < 0) break;
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // The check has seen every record whole.
    if (line[0] != ':' || bytes.size() < 5 || bytes.size() != bytes[0] + 5u) {
      error = "Die Datei enthält einen unvollständigen Satz.";
      return false;
    }
    const uint8_t type = bytes[3];
    const uint64_t offset = static_cast<uint64_t>(bytes[1] << 8 | bytes[2]);
    if (type == 0x01) break;
    if (type == 0x02 || type == 0x04) {
      base = static_cast<uint64_t>(bytes[4] << 8 | bytes[5]) << (type == 0x04 ? 16 : 4);
    } else if (type == 0x00 && bytes[0] > 0) {
      const uint64_t at = base + offset;
      if (at + bytes[0] > kMaxHandheldFlash) {
        error = BeyondHandheldFlash(at, at + bytes[0]);
        return false;
      }
      image.Put(at, std::span(bytes).subspan(4, bytes[0]));
    }
  }
  return true;
}

// ---- The wireless handhelds ----------------------------------------------------------------

int ShowHandhelds(device::TDevice& station, const Output& out) {
  device::TNetworkChildren children;
  if (!station.TVX_GetNetworkChildren(children)) {
    return Fail(kFailed, "Die Station hat ihre Funkhandregler nicht genannt.");
  }
  // The count is the station's; the record holds no more entries than its list.
  const size_t count = std::min<size_t>(children.Count, children.NetworkAddress.size());
  json addresses = json::array();
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    addresses.push_back(Address(children.NetworkAddress[i]));
    text += Address(children.NetworkAddress[i]) + "\n";
  }
  if (count == 0) text = "Keine Funkhandregler im Netz der Station.\n";
  return Show(out, json{{"handhelds", addresses}}, text);
}

int ShowInfo(device::TDevice& station, uint16_t at, const Output& out) {
  uint16_t mac = 0;
  device::TFlashInfo flash;
  device::TTestVersion version;
  if (!station.HXP_ReadMACAddr(at, mac)) return NoAnswer(at, "das Lesen der MAC-Adresse");
  if (!station.HXPBL_GetInfo(at, flash)) return NoAnswer(at, "die Abfrage seines Flashs");
  if (!station.HXP_TestVersion(at, version)) return NoAnswer(at, "die Abfrage seiner Versionen");
  const json document{{"network_address", Address(at)},
                      {"mac_address", Hex(mac, 4)},
                      {"flash_info", FieldObject(FlashInfoFields(flash))},
                      {"test_version", FieldObject(TestVersionFields(version))}};
  const std::string text =
      "Handregler " + Address(at) + "\n" + FieldLines({{"MAC-Adresse", mac, Shape::kHex4}}) +
      FieldLines(FlashInfoFields(flash)) + FieldLines(TestVersionFields(version));
  return Show(out, document, text);
}

// Reads count bytes from offset. The handheld always answers a block of 48 bytes from the
// offset asked for, so a last, shorter piece is read as the block that ends with it: nothing
// past the last byte asked for is read, and the EEPROM's last bytes can be reached.
int ReadEEProm(device::TDevice& station, uint16_t at, uint32_t offset, uint32_t count,
               const Output& out) {
  std::vector<uint8_t> data(count);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = std::min(count - done, kEEPromBlock);
    const uint32_t end = offset + done + piece;
    const uint32_t from =
        piece < kEEPromBlock && end >= kEEPromBlock ? end - kEEPromBlock : offset + done;
    const uint32_t skip = offset + done - from;
    std::array<uint8_t, kEEPromBlock> block{};
    const int read = station.HXP_TestReadEEProm(at, static_cast<uint16_t>(from), block.data(),
                                                static_cast<uint16_t>(block.size()));
    if (read < static_cast<int>(skip + piece)) {
      return NoAnswer(at, "das Lesen des EEPROMs ab " + Hex(from, 4));
    }
    std::copy_n(block.begin() + skip, piece, data.begin() + done);
    done += piece;
  }
  std::string hex;
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    hex += pair;
    if (i % 16 == 0) text += Hex(offset + i, 4) + " ";
    std::snprintf(pair, sizeof pair, " %02X", data[i]);
    text += pair;
    if (i % 16 == 15 || i + 1 == count) text += "\n";
  }
  return Show(
      out,
      json{{"network_address", Address(at)}, {"offset", offset}, {"count", count}, {"data", hex}},
      text);
}

int WriteEEProm(device::TDevice& station, uint16_t at, uint32_t offset,
                const std::vector<uint8_t>& data, const Output& out) {
  for (size_t done = 0; done < data.size();) {
    const auto piece = static_cast<uint16_t>(std::min<size_t>(data.size() - done, kEEPromBlock));
    const uint32_t where = offset + static_cast<uint32_t>(done);
    const int written =
        station.HXP_TestWriteEEProm(at, static_cast<uint16_t>(where), data.data() + done, piece);
    if (written <= 0 || written > piece) {
      return NoAnswer(at, "das Schreiben des EEPROMs ab " + Hex(where, 4));
    }
    done += static_cast<size_t>(written);
  }
  return Show(out,
              json{{"network_address", Address(at)}, {"offset", offset}, {"count", data.size()}},
              std::to_string(data.size()) + " Bytes ab " + Hex(offset, 4) +
                  " in das EEPROM des Handreglers " + Address(at) + " geschrieben.\n");
}

// Erases, writes and checks every sector that the image touches.
int FlashHandheld(device::TDevice& station, uint16_t at, const FlashImage& image,
                  const Output& out) {
  app::ConsoleReport report(
      stdout, out.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText);
  for (const AddressRange& range : image.ranges) {
    report.Status("Zu schreiben: " + RangeText(range) + " (" +
                  std::to_string(range.end - range.begin) + " Bytes)");
  }
  // How much flash the handheld has is known only now; nothing is erased before it is.
  device::TFlashInfo info;
  if (!station.HXPBL_GetInfo(at, info)) {
    return report.Result(false, "Keine gültige Antwort des Handreglers " + Address(at) +
                                    " auf die Abfrage seines Flashs.");
  }
  if (image.end > info.TotalSize) {
    return Fail(kUsage, "Die Daten reichen bis " + Hex(image.end - 1, 8) +
                            "; der Flash des Handreglers " + Address(at) + " hat " +
                            std::to_string(info.TotalSize) + " Bytes (bis " +
                            Hex(info.TotalSize == 0 ? 0 : info.TotalSize - 1, 8) + ").");
  }
  report.Status("Löschen, Schreiben und Prüfen von " +
                Counted(image.sectors.size(), "Sektor", "Sektoren") + " zu " +
                std::to_string(kSectorSize) + " Bytes...");
  report.ShowBar(static_cast<double>(image.dataBytes));
  uint64_t written = 0;
  const auto failed = [&](const std::string& text) {
    report.HideBar();
    return report.Result(false, text);
  };
  const std::string handheld = "Der Handregler " + Address(at);
  for (const auto& [sectorAddress, sector] : image.sectors) {
    if (!station.HXPBL_EraseSector(at, sectorAddress)) {
      return failed(handheld + " hat den Sektor " + Hex(sectorAddress, 8) + " nicht gelöscht.");
    }
    for (uint32_t i = 0; i < kSectorSize;) {
      if (!sector.covered[i]) {
        ++i;
        continue;
      }
      uint32_t runEnd = i;
      while (runEnd < kSectorSize && sector.covered[runEnd])
        ++runEnd;
      // Each call writes one chunk, cut at the page's end; the next one starts where it stopped.
      while (i < runEnd) {
        const int n = station.HXPBL_PutData(at, sectorAddress + i, sector.bytes.data() + i,
                                            static_cast<uint16_t>(runEnd - i), true);
        if (n <= 0 || static_cast<uint32_t>(n) > runEnd - i) {
          return failed(handheld + " hat die Daten ab " + Hex(sectorAddress + i, 8) +
                        " nicht geschrieben.");
        }
        i += static_cast<uint32_t>(n);
        written += static_cast<uint64_t>(n);
        report.Bar(static_cast<int>(100 * written / image.dataBytes));
      }
    }
    uint8_t errorPage = kAllPagesAgree;
    if (!station.HXPBL_VerifySector(at, sectorAddress, sector.bytes.data(), errorPage)) {
      return failed(handheld + " hat die Prüfung des Sektors " + Hex(sectorAddress, 8) +
                    " nicht beantwortet.");
    }
    if (errorPage != kAllPagesAgree) {
      const std::string page = errorPage < kSectorSize / kPageSize
                                   ? "Seite " + std::to_string(errorPage) + " (ab " +
                                         Hex(sectorAddress + errorPage * kPageSize, 8) + ")"
                                   : "die Seite " + std::to_string(errorPage);
      return failed(handheld + " meldet im Sektor " + Hex(sectorAddress, 8) + " " + page +
                    " als abweichend.");
    }
  }
  report.HideBar();
  return report.Result(true, "Der Flash des Handreglers " + Address(at) +
                                 " ist geschrieben und geprüft (" +
                                 std::to_string(image.dataBytes) + " Bytes in " +
                                 Counted(image.sectors.size(), "Sektor", "Sektoren") + ").");
}

// The file of a flash command: Intel HEX by its name, anything else raw bytes at baseAddress.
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
    const auto summary = CheckHexText(*text, error);
    if (!summary || !ReadHexData(*text, image, error)) {
      error = path + ": " + error;
      return std::nullopt;
    }
    if (image.dataBytes == 0) {
      error = path + ": Die Datei enthält keine Daten.";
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

// "0a0b0c": at least one byte, two hex digits each.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text, std::string& error) {
  std::vector<uint8_t> bytes;
  if (text.empty() || text.size() % 2 != 0) {
    error = "'" + text + "' sind keine Hex-Bytes (je zwei Hex-Ziffern, etwa 0a0b0c).";
    return std::nullopt;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      error = "'" + text + "' sind keine Hex-Bytes (je zwei Hex-Ziffern, etwa 0a0b0c).";
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::optional<Plan> WirelessPlan(uint16_t at, const std::string& command, Words& words,
                                 const CommandArgs& args, const Output& out, std::string& error) {
  const auto fail = [&](const std::string& text) {
    error = text;
    return std::nullopt;
  };
  const auto bad = [&] {
    error = words.error;
    return std::nullopt;
  };
  uint64_t a = 0;
  uint64_t b = 0;
  bool on = false;
  if (command == "info") {
    if (!words.End()) return bad();
    return Plan{false, [=](device::TDevice& d) { return ShowInfo(d, at, out); }};
  }
  if (command == "mac") {
    if (!words.More()) {
      return Plan{false, [=](device::TDevice& d) {
                    uint16_t mac = 0;
                    if (!d.HXP_ReadMACAddr(at, mac))
                      return NoAnswer(at, "das Lesen der MAC-Adresse");
                    return Show(
                        out, json{{"network_address", Address(at)}, {"mac_address", Hex(mac, 4)}},
                        "MAC-Adresse des Handreglers " + Address(at) + ": " + Hex(mac, 4) + "\n");
                  }};
    }
    if (!words.Number("die neue MAC-Adresse", 0xFFFF, a) || !words.End()) return bad();
    const auto mac = static_cast<uint16_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_WriteMACAddr(at, mac))
                    return NoAnswer(at, "das Schreiben der MAC-Adresse");
                  return Show(out,
                              json{{"network_address", Address(at)}, {"mac_address", Hex(mac, 4)}},
                              "MAC-Adresse des Handreglers " + Address(at) + " ist jetzt " +
                                  Hex(mac, 4) + ".\n");
                }};
  }
  if (command == "testmode") {
    if (!words.OnOff(on) || !words.End()) return bad();
    if (const std::string* mask = args.Value("--mask")) {
      if (!ParseAtMost(*mask, 0xFF, b)) return fail(NumberError(*mask, "--mask", 0xFF));
    }
    const auto mask = static_cast<uint8_t>(b);
    return Plan{
        true, [=](device::TDevice& d) {
          if (!d.HXP_TestMode(at, on, mask)) return NoAnswer(at, "das Schalten des Testmodus");
          return Show(
              out,
              json{{"network_address", Address(at)}, {"test_mode", on}, {"display_mask", mask}},
              std::string("Testmodus des Handreglers ") + Address(at) +
                  (on ? " eingeschaltet (Anzeigemaske " + Hex(mask, 2) + ").\n"
                      : " ausgeschaltet.\n"));
        }};
  }
  if (command == "symbol") {
    if (!words.Number("INDEX", 0xFF, a) || !words.OnOff(on) || !words.End()) return bad();
    const auto index = static_cast<uint8_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_TestSymbol(at, index, on))
                    return NoAnswer(at, "das Schalten des Symbols");
                  return Show(
                      out, json{{"network_address", Address(at)}, {"symbol", index}, {"state", on}},
                      "Symbol " + std::to_string(index) + (on ? " ein" : " aus") + ".\n");
                }};
  }
  if (command == "symbols") {
    if (!words.Number("GRUPPE", 0xFF, a) || !words.Number("ZUSTAND", 0xFF, b) || !words.End())
      return bad();
    const auto group = static_cast<uint8_t>(a);
    const auto state = static_cast<uint8_t>(b);
    return Plan{
        true, [=](device::TDevice& d) {
          if (!d.HXP_TestSymbols(at, group, state))
            return NoAnswer(at, "das Setzen der Symbolgruppe");
          return Show(
              out, json{{"network_address", Address(at)}, {"group", group}, {"state", state}},
              "Symbolgruppe " + std::to_string(group) + " auf " + Hex(state, 2) + " gesetzt.\n");
        }};
  }
  if (command == "brightness") {
    if (!words.Number("HELLIGKEIT", 0xFF, a) || !words.Number("KONTRAST", 0xFF, b) || !words.End())
      return bad();
    const auto brightness = static_cast<uint8_t>(a);
    const auto contrast = static_cast<uint8_t>(b);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_TestBrightnessContrast(at, brightness, contrast))
                    return NoAnswer(at, "das Setzen von Helligkeit und Kontrast");
                  return Show(out,
                              json{{"network_address", Address(at)},
                                   {"brightness", brightness},
                                   {"contrast", contrast}},
                              "Helligkeit " + std::to_string(brightness) + ", Kontrast " +
                                  std::to_string(contrast) + ".\n");
                }};
  }
  if (command == "state") {
    if (!words.End()) return bad();
    return Plan{false, [=](device::TDevice& d) {
                  device::TTestState state;
                  if (!d.HXP_TestState(at, state))
                    return NoAnswer(at, "die Abfrage seines Zustands");
                  return Show(
                      out,
                      json{{"network_address", Address(at)},
                           {"test_state", FieldObject(TestStateFields(state))}},
                      "Handregler " + Address(at) + "\n" + FieldLines(TestStateFields(state)));
                }};
  }
  if (command == "lockui") {
    if (!words.Number("SEKUNDEN", 0xFF, a) || !words.End()) return bad();
    const auto seconds = static_cast<uint8_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXPBL_LockUI(at, seconds))
                    return NoAnswer(at, "das Sperren der Bedienung");
                  return Show(out, json{{"network_address", Address(at)}, {"lock_time", seconds}},
                              "Bedienung des Handreglers " + Address(at) + " für " +
                                  std::to_string(seconds) + " s gesperrt.\n");
                }};
  }
  if (command == "eeprom-read") {
    b = kEEPromBlock;
    if (!words.Number("OFFSET", kEEPromSpace - 1, a) ||
        !words.OptionalNumber("ANZAHL", kEEPromSpace, b) || !words.End()) {
      return bad();
    }
    if (b == 0) return fail("ANZAHL muss mindestens 1 sein.");
    if (a + b > kEEPromSpace) {
      return fail("Das EEPROM reicht von 0x0000 bis 0xFFFF; ab " + Hex(a, 4) + " sind " +
                  std::to_string(b) + " Bytes nicht lesbar.");
    }
    const auto offset = static_cast<uint32_t>(a);
    const auto count = static_cast<uint32_t>(b);
    return Plan{false, [=](device::TDevice& d) { return ReadEEProm(d, at, offset, count, out); }};
  }
  if (command == "eeprom-write") {
    std::string text;
    if (!words.Number("OFFSET", kEEPromSpace - 1, a) || !words.Text("HEXBYTES", text) ||
        !words.End())
      return bad();
    auto data = ParseHexBytes(text, error);
    if (!data) return std::nullopt;
    if (a + data->size() > kEEPromSpace) {
      return fail("Das EEPROM reicht von 0x0000 bis 0xFFFF; " + std::to_string(data->size()) +
                  " Bytes ab " + Hex(a, 4) + " passen nicht hinein.");
    }
    const auto offset = static_cast<uint32_t>(a);
    return Plan{true, [=, bytes = std::move(*data)](device::TDevice& d) {
                  return WriteEEProm(d, at, offset, bytes, out);
                }};
  }
  if (command == "reset") {
    if (!words.End()) return bad();
    const bool eeprom = args.Has("--eeprom");
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXPBL_ResetCPU(at, eeprom)) return NoAnswer(at, "den Neustart");
                  return Show(out, json{{"network_address", Address(at)}, {"reset_eeprom", eeprom}},
                              "Der Handregler " + Address(at) + " startet neu" +
                                  (eeprom ? " und setzt sein EEPROM zurück.\n" : ".\n"));
                }};
  }
  if (command == "flash") {
    std::string path;
    if (!words.Text("DATEI", path) || !words.End()) return bad();
    const std::string* address = args.Value("--address");
    if (address != nullptr && !ParseAtMost(*address, kMaxHandheldFlash - 1, a)) {
      return fail(NumberError(*address, "--address", kMaxHandheldFlash - 1));
    }
    auto image = LoadFlashFile(path, address != nullptr, a, error);
    if (!image) return std::nullopt;
    return Plan{true, [=, file = std::move(*image)](device::TDevice& d) {
                  return FlashHandheld(d, at, file, out);
                }};
  }
  return fail("Unbekannter Unterbefehl '" + command + "' (tvxboot --help zeigt alle).");
}

// ---- The handheld on the cable bus ---------------------------------------------------------

int FlashCable(device::TDevice& station, const std::vector<uint8_t>& data, uint32_t segment,
               const Output& out) {
  app::ConsoleReport report(
      stdout, out.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText);
  const size_t blocks = data.size() / kCableBlock;
  report.Status("Zu schreiben: " + Counted(blocks, "Block", "Blöcke") + " zu " +
                std::to_string(kCableBlock) + " Bytes, Segment " + std::to_string(segment) +
                (blocks > 1 ? " bis " + std::to_string(segment + blocks - 1) : ""));
  if (!station.HXU_EnterBootMode()) {
    return report.Result(false, "Der Handregler am Kabelbus geht nicht in seinen Bootmodus.");
  }
  report.ShowBar(static_cast<double>(data.size()));
  for (size_t i = 0; i < blocks; ++i) {
    const auto at = static_cast<uint8_t>(segment + i);
    const int result = station.HXU_WriteBlock(at, data.data() + i * kCableBlock);
    if (result != static_cast<int>(kCableBlock)) {
      report.HideBar();
      // Left in its boot mode, so that the next attempt finds it ready; leaving it could start
      // a half-written program.
      return report.Result(false, "Der Handregler am Kabelbus hat das Segment " +
                                      std::to_string(at) +
                                      (result == -2 ? " nicht empfangen" : " nicht angenommen") +
                                      "; er bleibt in seinem Bootmodus.");
    }
    report.Bar(static_cast<int>(100 * (i + 1) / blocks));
  }
  report.HideBar();
  if (!station.HXU_ExitBootMode()) {
    return report.Result(false, "Der Handregler am Kabelbus hat seinen Bootmodus nicht verlassen.");
  }
  return report.Result(true, "Der Handregler am Kabelbus ist beschrieben (" +
                                 Counted(blocks, "Block", "Blöcke") + " ab Segment " +
                                 std::to_string(segment) + ").");
}

std::optional<Plan> CablePlan(const std::string& command, Words& words, const CommandArgs& args,
                              const Output& out, std::string& error) {
  const auto bad = [&] {
    error = words.error;
    return std::nullopt;
  };
  bool on = false;
  if (command == "version") {
    if (!words.End()) return bad();
    return Plan{false, [=](device::TDevice& d) {
                  uint8_t xbus = 0;
                  uint8_t sub = 0;
                  uint16_t software = 0;
                  if (!d.HXU_GetVersionInfo(xbus, sub, software))
                    return NoCableAnswer("die Versionsabfrage");
                  const std::vector<Field> fields{{"XBusVersion", xbus, Shape::kDecimal},
                                                  {"XBusSubVersion", sub, Shape::kDecimal},
                                                  {"SoftwareVersion", software, Shape::kHex4}};
                  return Show(out, FieldObject(fields),
                              "Handregler am Kabelbus\n" + FieldLines(fields));
                }};
  }
  if (command == "testmode") {
    if (!words.OnOff(on) || !words.End()) return bad();
    return Plan{true, [=](device::TDevice& d) {
                  if (!(on ? d.HXU_EnterTestMode() : d.HXU_ExitTestMode()))
                    return NoCableAnswer("das Schalten des Testmodus");
                  return Show(out, json{{"test_mode", on}},
                              std::string("Testmodus des Handreglers am Kabelbus ") +
                                  (on ? "eingeschaltet.\n" : "ausgeschaltet.\n"));
                }};
  }
  if (command == "reset") {
    if (!words.End()) return bad();
    const bool wait = args.Has("--wait");
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXU_ResetCPU(wait)) {
                    return Fail(kFailed,
                                "Der Handregler am Kabelbus hat sich nach dem Neustart nicht "
                                "zurückgemeldet.");
                  }
                  return Show(out, json{{"reset", true}, {"waited", wait}},
                              wait ? "Der Handregler am Kabelbus ist neu gestartet.\n"
                                   : "Der Handregler am Kabelbus startet neu.\n");
                }};
  }
  if (command == "flash") {
    std::string path;
    if (!words.Text("DATEI", path) || !words.End()) return bad();
    uint64_t segment = 0;
    if (const std::string* text = args.Value("--segment")) {
      if (!ParseAtMost(*text, kMaxSegment, segment)) {
        error = NumberError(*text, "--segment", kMaxSegment);
        return std::nullopt;
      }
    }
    if (EndsWith(path, ".hex")) {
      error =
          "cable flash schreibt die Bytes einer Binärdatei; " + path + " ist eine Intel-HEX-Datei.";
      return std::nullopt;
    }
    const uint64_t room = (kMaxSegment - segment + 1) * kCableBlock;
    auto data = ReadBinary(path, room,
                           "passt ab Segment " + std::to_string(segment) +
                               " nicht in die Segmente bis " + std::to_string(kMaxSegment) +
                               " (höchstens " + std::to_string(room) + " Bytes).",
                           error);
    if (!data) return std::nullopt;
    data->resize((data->size() + kCableBlock - 1) / kCableBlock * kCableBlock, 0xFF);
    const auto first = static_cast<uint32_t>(segment);
    return Plan{true, [=, bytes = std::move(*data)](device::TDevice& d) {
                  return FlashCable(d, bytes, first, out);
                }};
  }
  error = "Unbekannter Unterbefehl 'cable " + command + "' (tvxboot --help zeigt alle).";
  return std::nullopt;
}

// ---- The call as a whole -------------------------------------------------------------------

struct Subcommand {
  const char* name;
  const char* usage;
  std::vector<std::string> options;
};

const Subcommand kWireless[] = {
    {"info", "handheld ADR info", {}},
    {"mac", "handheld ADR mac [NEU]", {}},
    {"testmode", "handheld ADR testmode on|off [--mask N]", {"--mask"}},
    {"symbol", "handheld ADR symbol INDEX on|off", {}},
    {"symbols", "handheld ADR symbols GRUPPE ZUSTAND", {}},
    {"brightness", "handheld ADR brightness HELLIGKEIT KONTRAST", {}},
    {"state", "handheld ADR state", {}},
    {"lockui", "handheld ADR lockui SEKUNDEN", {}},
    {"eeprom-read", "handheld ADR eeprom-read OFFSET [ANZAHL]", {}},
    {"eeprom-write", "handheld ADR eeprom-write OFFSET HEXBYTES", {}},
    {"reset", "handheld ADR reset [--eeprom]", {"--eeprom"}},
    {"flash", "handheld ADR flash DATEI [--address A]", {"--address"}},
};

const Subcommand kCable[] = {
    {"version", "handheld cable version", {}},
    {"testmode", "handheld cable testmode on|off", {}},
    {"reset", "handheld cable reset [--wait]", {"--wait"}},
    {"flash", "handheld cable flash DATEI [--segment N]", {"--segment"}},
};

template <size_t N>
const Subcommand* Find(const Subcommand (&table)[N], const std::string& name) {
  for (const Subcommand& sub : table) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

// An option given to a subcommand that does not take it is a wrong call, not ignored.
bool OptionsFit(const CommandArgs& args, const Subcommand* sub, const std::string& shown,
                std::string& error) {
  for (const auto& [name, value] : args.values) {
    if (sub == nullptr ||
        std::find(sub->options.begin(), sub->options.end(), name) == sub->options.end()) {
      error = "Die Option " + name + " gilt nicht für " + shown + ".";
      return false;
    }
  }
  return true;
}

std::optional<Plan> MakePlan(const CommandArgs& args, const Output& out, std::string& error) {
  const std::vector<std::string>& words = args.words;
  if (words.empty()) {
    error =
        "handheld braucht einen Unterbefehl: list, cable ... oder ADR ... "
        "(tvxboot --help zeigt alle).";
    return std::nullopt;
  }
  if (words[0] == "list") {
    if (!OptionsFit(args, nullptr, "handheld list", error)) return std::nullopt;
    Words rest(words, 1, "handheld list");
    if (!rest.End()) {
      error = rest.error;
      return std::nullopt;
    }
    return Plan{false, [=](device::TDevice& d) { return ShowHandhelds(d, out); }};
  }
  const bool cable = words[0] == "cable";
  uint64_t address = 0;
  if (!cable && !ParseAtMost(words[0], 0xFFFF, address)) {
    error = "'" + words[0] +
            "' ist weder list noch cable noch eine Netzadresse (0 bis 65535, dezimal oder 0x-hex).";
    return std::nullopt;
  }
  if (words.size() < 2) {
    error = "handheld " + words[0] + " braucht einen Unterbefehl (tvxboot --help zeigt alle).";
    return std::nullopt;
  }
  const std::string& command = words[1];
  const Subcommand* sub = cable ? Find(kCable, command) : Find(kWireless, command);
  if (sub == nullptr) {
    error = "Unbekannter Unterbefehl '" + command + "' für handheld " + (cable ? "cable" : "ADR") +
            " (tvxboot --help zeigt alle).";
    return std::nullopt;
  }
  if (!OptionsFit(args, sub, "handheld " + words[0] + " " + command, error)) return std::nullopt;
  Words rest(words, 2, sub->usage);
  if (cable) return CablePlan(command, rest, args, out, error);
  return WirelessPlan(static_cast<uint16_t>(address), command, rest, args, out, error);
}

}  // namespace

int RunHandheld(const CommandLine& line) {
  std::string error;
  const auto args = SplitCommandArgs(line.args, {"--eeprom", "--wait"},
                                     {"--mask", "--address", "--segment"}, error);
  if (!args) return Fail(kUsage, error);
  const Output out{line.json};
  const std::optional<Plan> plan = MakePlan(*args, out, error);
  if (!plan) return Fail(kUsage, error);

  // The radio network and the cable bus are the application's; the bootloader passes nothing on.
  std::unique_ptr<Station> chosen;
  if (const int code = OpenRunningStation(line, plan->changes,
                                          "nur mit ihr erreicht sie ihre Handregler.", chosen)) {
    return code;
  }
  device::TDevice& station = *chosen->device;
  return plan->run(station);
}

const char* HandheldHelp() {
  return R"(
Befehl handheld: die Handregler der Station (sie muss dafür ihre Anwendung ausführen)
  handheld list                         die Netzadressen ihrer Funkhandregler
Funkhandregler; ADR ist ihre Netzadresse (0 bis 65535, dezimal oder 0x-hex):
  handheld ADR info                     MAC-Adresse, Flash-Angaben und Versionen
  handheld ADR mac [NEU]                die MAC-Adresse lesen oder auf NEU setzen
  handheld ADR testmode on|off [--mask N]
                                        Testmodus ein- oder ausschalten, N: Anzeigemaske
                                        (Vorgabe 0)
  handheld ADR symbol INDEX on|off      ein Symbol der Anzeige ein- oder ausschalten
  handheld ADR symbols GRUPPE ZUSTAND   eine Symbolgruppe setzen
  handheld ADR brightness HELLIGKEIT KONTRAST
                                        Helligkeit und Kontrast der Anzeige (je 0 bis 255)
  handheld ADR state                    Eingänge und Funkverbindung
  handheld ADR lockui SEKUNDEN          die Bedienung sperren (0 bis 255)
  handheld ADR eeprom-read OFFSET [ANZAHL]
                                        das EEPROM lesen (Vorgabe 48 Bytes), als Hex-Auszug
  handheld ADR eeprom-write OFFSET HEXBYTES
                                        das EEPROM beschreiben, etwa mit 0a0b0c
  handheld ADR reset [--eeprom]         neu starten; --eeprom: das EEPROM dabei zurücksetzen
  handheld ADR flash DATEI [--address A]
                                        den Flash sektorweise löschen, beschreiben und
                                        prüfen; DATEI.hex als Intel-HEX (streng geprüft),
                                        jede andere Datei als Bytes ab A (Vorgabe 0)
Handregler am Kabelbus:
  handheld cable version                XBus- und Software-Version
  handheld cable testmode on|off        Testmodus ein- oder ausschalten
  handheld cable reset [--wait]         neu starten; --wait: bis zu 5 s auf ihn warten
  handheld cable flash DATEI [--segment N]
                                        die Bytes der Datei in Blöcken zu 128 Bytes ab
                                        Segment N (Vorgabe 0, höchstens 255) schreiben
Mit --json gibt flash ein JSON-Objekt je Zeile aus (wie flash der Station), jeder andere
Unterbefehl ein JSON-Dokument. Antwortet ein Handregler nicht, endet tvxboot mit 1.
)";
}

}  // namespace tvx::cli
