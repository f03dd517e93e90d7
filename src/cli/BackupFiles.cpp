/*
 * Turns the copy of a station's window into a pair of texts, HEX and JSON, and back into a copy.
 * WriteBackup renders both texts, has ParseBackup read them back, and only then writes partial
 * files, renames them and syncs the folder. ParseBackup takes the sector map from the JSON text,
 * sizes each read sector's buffer by it, and fills the buffers from the HEX text and the stored
 * EEPROM data, with a SHA-256 check for each. LoadBackup feeds it from disk, and SaveBackupIn
 * finds a free name by calling WriteBackup until one is not taken. Expected failures come back as
 * a German message in an error string beside an empty or failed result.
 */
#include "cli/BackupFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "cli/InputFile.h"
#include "cli/JsonFields.h"
#include "cli/Sha256.h"
#include "cli/Values.h"
#include "container/HexReader.h"
#include "container/HexWriter.h"
#include "device/FirmwareImage.h"
#include "device/StationIdentity.h"
#include "device/StationProtocol.h"
#include "platform/FileWrite.h"
#include "platform/SystemError.h"

namespace tvx::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using device::TSectorCopy;
using device::TWindowCopy;

// BackupOf demands exactly this text, so changing it makes existing backups unreadable.
constexpr char kFormat[] = "tvxboot-backup";
// Compared for equality, not as a minimum: raising it refuses files with the older number unless
// BackupOf learns to take both.
constexpr int kFormatVersion = 1;
// The metadata of a 64 MiB window with a large EEPROM stays far below this.
constexpr uint64_t kMaxMetadataSize = 64'000'000;

// High nibble first, so 0x3F becomes "3f". ParseBackup turns the text back into bytes with
// container::BytesFromHex.
std::string HexPairs(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// ImageDigest and ParseBackup both choose sectors by this test, so the digest, the expected byte
// count and the filled buffers cover the same set. BackupHexText without the EEPROM has to select
// the same sectors.
bool IsFlashCopy(const TSectorCopy& sector) {
  return sector.Read() && !sector.IsEEProm();
}

// The pointer leads into copy.Sectors and holds only while that vector stays unchanged.
const TSectorCopy* EepromOf(const TWindowCopy& copy) {
  for (const TSectorCopy& sector : copy.Sectors) {
    if (sector.IsEEProm() && sector.Read()) return &sector;
  }
  return nullptr;
}

// The image a backup's digest covers: the read flash sectors' bytes in map order.
std::string ImageDigest(const TWindowCopy& copy) {
  // Addresses and lengths do not enter the digest, only bytes in sequence. The order of the
  // sectors in the metadata must therefore survive writing and reading, or an intact image no
  // longer matches.
  Sha256 sha;
  for (const TSectorCopy& sector : copy.Sectors) {
    if (IsFlashCopy(sector)) sha.Add(sector.Bytes);
  }
  return sha.FinishHex();
}

// Fields that BackupOf requires must be written here, or WriteBackup's own read-back refuses the
// backup. The ordered JSON type keeps the fields in the sequence given here.
json MetadataOf(const Backup& backup, const std::string& hexName) {
  const BackupIdentity& id = backup.Identity;
  json sectors = json::array();
  for (const TSectorCopy& sector : backup.Copy.Sectors) {
    const device::TSectorInfo& info = sector.Info;
    // Unread sectors are listed too, with "read" false, so that a loaded backup can still tell
    // which parts of the window it lacks.
    sectors.push_back({{"index", info.Index},
                       {"number", info.SectorNumber},
                       {"address", Hex(info.SectorAdress, 8)},
                       {"size", info.SectorSize},
                       {"flags", info.Flags},
                       {"read", sector.Read()}});
  }
  json document = {{"format", kFormat},
                   {"format_version", kFormatVersion},
                   {"serial", id.Serial},
                   {"firmware_version", id.FirmwareVersion},
                   {"firmware_version_text", device::VersionText(id.FirmwareVersion)},
                   {"firmware_valid", id.FirmwareValid},
                   {"found_in_bootloader", id.FoundInBootloader},
                   {"bootloader_version", id.BootloaderVersion},
                   {"created", backup.Created},
                   {"hex_file", hexName},
                   {"sectors", sectors},
                   {"image_sha256", ImageDigest(backup.Copy)}};
  if (const TSectorCopy* eeprom = EepromOf(backup.Copy)) {
    // The EEPROM needs a digest of its own, because image_sha256 covers flash sectors only.
    // ParseBackup insists on this object whenever the map marks an EEPROM sector as read.
    document["eeprom"] = {{"address", Hex(eeprom->Info.SectorAdress, 8)},
                          {"size", eeprom->Info.SectorSize},
                          {"sha256", Sha256Hex(eeprom->Bytes)},
                          {"data", HexPairs(eeprom->Bytes)}};
  }
  return document;
}

// "NAME.hex.3f09c1a2d4e5b677.partial": a temporary name beside path that no finished backup has
// and no other run takes, since each draws its own.
fs::path PartialPath(const fs::path& path) {
  // Each thread its own: stations of one pass are saved at once.
  thread_local std::mt19937_64 draw{std::random_device{}()};
  // A dot, 16 hex digits and ".partial" make 25 characters, 26 with the terminator.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.partial", static_cast<unsigned long long>(draw()));
  // The partial file lies in the target's own folder, so the later rename stays within one file
  // system and does not have to copy.
  return path.parent_path() / (path.filename().string() + suffix);
}

// Under a temporary name of its own, new (a link planted at that name is not followed), and on
// the disk before it is renamed, the rename with it: the station is erased right after. The
// name, or nullopt with a message.
std::optional<fs::path> WritePartial(const fs::path& path, const std::string& text,
                                     std::string& error) {
  int reason = 0;
  // Only a name collision is worth another attempt, since each round draws a new name. Any other
  // error ends the loop at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path part = PartialPath(path);
    if (platform::WriteNewFileDurably(part, text, reason)) return part;
    std::error_code ignored;
    // With EEXIST the file at that name belongs to someone else and must stay. After any other
    // error a half-written file may be left from this attempt, so it is removed.
    if (reason != EEXIST) {
      fs::remove(part, ignored);
      break;
    }
  }
  error = "Die Datei " + path.string() + " lässt sich nicht schreiben" +
          (reason != 0 ? ": " + platform::SystemErrorText(reason) + "." : ".");
  return std::nullopt;
}

// Syncing the file contents does not make a new name durable; the folder entry has to reach the
// disk as well.
bool SyncRenames(const fs::path& path, std::string& error) {
  int reason = 0;
  if (platform::SyncFolder(path.parent_path(), reason)) return true;
  error = "Der Ordner von " + path.string() +
          " lässt sich nicht auf die Platte bringen: " + platform::SystemErrorText(reason) + ".";
  return false;
}

// The metadata as a backup; the read sectors' bytes are filled in later.
std::optional<Backup> BackupOf(const json& document, std::string& why) {
  Backup backup;
  std::string format;
  int version = 0;
  BackupIdentity& id = backup.Identity;
  // A text that failed to parse arrives here as a discarded value, which is not an object, so it
  // is refused before any field is looked up. ParseBackup then replaces this reason with its own.
  if (!document.is_object() || !Field(document, "format", format) || format != kFormat) {
    why = "ist keine Beschreibung einer tvxboot-Sicherung";
    return std::nullopt;
  }
  if (!Field(document, "format_version", version) || version != kFormatVersion) {
    why = "hat eine Formatversion, die dieses Programm nicht kennt";
    return std::nullopt;
  }
  const auto sectors = document.find("sectors");
  // The comparison with end() has to come before is_array(), which dereferences the iterator.
  if (!Field(document, "serial", id.Serial) ||
      !Field(document, "firmware_version", id.FirmwareVersion) ||
      !Field(document, "firmware_valid", id.FirmwareValid) ||
      !Field(document, "bootloader_version", id.BootloaderVersion) ||
      !Field(document, "created", backup.Created) || sectors == document.end() ||
      !sectors->is_array()) {
    why = "ist unvollständig";
    return std::nullopt;
  }
  // Backups written before the field was kept did not look.
  if (document.contains("found_in_bootloader") &&
      !Field(document, "found_in_bootloader", id.FoundInBootloader)) {
    // An absent field leaves the default false, but one that is there and unreadable is refused
    // rather than taken for false.
    why = "ist unvollständig";
    return std::nullopt;
  }
  uint64_t total = 0;
  for (const json& entry : *sectors) {
    TSectorCopy sector;
    device::TSectorInfo& info = sector.Info;
    bool read = false;
    // The end of the sector is added in 64 bits: address 0xFFFF0000 with size 0x10000 gives
    // exactly 2^32 and passes, where a 32-bit sum would wrap to 0. A size of zero is accepted only
    // for an unread sector.
    if (!entry.is_object() || !Field(entry, "index", info.Index) ||
        !Field(entry, "number", info.SectorNumber) || !Field(entry, "address", info.SectorAdress) ||
        !Field(entry, "size", info.SectorSize) || !Field(entry, "flags", info.Flags) ||
        !Field(entry, "read", read) ||
        uint64_t{info.SectorAdress} + info.SectorSize > (uint64_t{1} << 32) ||
        (read && info.SectorSize == 0) || info.SectorSize > device::kMaxWindowSize) {
      why = "beschreibt einen Sektor unvollständig oder falsch";
      return std::nullopt;
    }
    // No station's window is larger: a map that claims more is not taken into memory.
    total += read ? info.SectorSize : 0;
    // The count is tested before the sector is added, so 255 entries pass and the 256th is
    // refused. Only read sectors count towards the total, as only they get a buffer.
    if (total > device::kMaxWindowSize || backup.Copy.Sectors.size() >= 255) {
      why = "beschreibt mehr Sektoren oder Bytes, als eine Station hat";
      return std::nullopt;
    }
    // Marked until the HEX file fills it.
    if (read) sector.Bytes.assign(info.SectorSize, 0xFF);
    // Unread sectors stay in the list with empty Bytes, which keeps the map complete and in file
    // order.
    backup.Copy.Sectors.push_back(std::move(sector));
  }
  return backup;
}

}  // namespace

// An existing file at path is replaced by the rename. If only the folder sync fails, the result is
// false although path already has the new text.
bool WriteFileAtomically(const fs::path& path, const std::string& text, std::string& error) {
  const auto part = WritePartial(path, text, error);
  if (!part) return false;
  std::error_code ec;
  fs::rename(*part, path, ec);
  if (!ec) return SyncRenames(path, error);
  error = "Die Datei " + path.string() +
          " lässt sich nicht anlegen: " + platform::SystemErrorText(ec) + ".";
  // The message is built before this call because remove overwrites ec.
  fs::remove(*part, ec);
  return false;
}

// Only the last extension is exchanged, so earlier dots stay: "a.1.hex" gives "a.1.json". A path
// already ending in ".json" comes back unchanged, which LoadBackup uses to recognise the wrong
// file.
fs::path MetadataPath(const fs::path& hexPath) {
  fs::path path = hexPath;
  return path.replace_extension(".json");
}

std::string BackupHexText(const TWindowCopy& copy, bool eeprom) {
  std::vector<container::HexData> blocks;
  for (const TSectorCopy& sector : copy.Sectors) {
    if (sector.Read() && (!sector.IsEEProm() || eeprom)) {
      blocks.push_back({sector.Info.SectorAdress, sector.Bytes});
    }
  }
  return container::WriteHexText(blocks);
}

std::string CreatedNow() {
  using namespace std::chrono;
  // Rounding down to the day gives midnight UTC, and the remainder is the time of day: 14:30:05
  // leaves 52205 seconds, which hh_mm_ss splits again.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

// The steps must keep their order: read-back check, both partial files, the two renames, folder
// sync. Nothing gets a final name before both texts are on the disk. A backup without a single
// read flash sector ends in kFailed, because ParseBackup refuses it.
BackupWrite WriteBackup(const fs::path& hexPath, const Backup& backup, bool replace,
                        std::string& error) {
  const fs::path metaPath = MetadataPath(hexPath);
  const std::string meta = MetadataOf(backup, hexPath.filename().string()).dump(2) + "\n";
  // The EEPROM stays out of the HEX text, since ParseBackup expects exactly as many data bytes as
  // the read flash sectors hold.
  const std::string hexText = BackupHexText(backup.Copy, false);
  // What is saved must be what a restore takes: a copy the reader would refuse is no backup.
  if (std::string why; !ParseBackup(hexText, meta, hexPath.string(), why)) {
    error = "Die Sicherung " + hexPath.string() + " wäre nicht wieder lesbar: " + why;
    return BackupWrite::kFailed;
  }
  const auto hexPart = WritePartial(hexPath, hexText, error);
  if (!hexPart) return BackupWrite::kFailed;
  const auto metaPart = WritePartial(metaPath, meta, error);
  // Only this run's own files go: another's may be on their way under the same names.
  const auto discard = [&] {
    // A partial file that has already been renamed no longer exists under its old name, and
    // removing it again does nothing, so this can run at any stage.
    std::error_code ignored;
    fs::remove(*hexPart, ignored);
    if (metaPart) fs::remove(*metaPart, ignored);
  };
  if (!metaPart) {
    discard();
    return BackupWrite::kFailed;
  }
  // EEXIST becomes kNameTaken, which SaveBackupIn answers with the next name; any other reason is
  // final.
  const auto failed = [&](const fs::path& path, int reason) {
    discard();
    error = "Die Sicherung " + hexPath.string() + " lässt sich nicht anlegen: " +
            (reason == EEXIST ? path.string() + " gibt es schon; sie bleibt, wie sie ist."
                              : platform::SystemErrorText(reason) + ".");
    return reason == EEXIST ? BackupWrite::kNameTaken : BackupWrite::kFailed;
  };
  int reason = 0;
  std::error_code ec;
  if (replace) {
    // The old image goes first: its description alone is no backup, and a new description
    // beside the old image would be a pair that does not fit.
    fs::remove(hexPath, ec);
    // A missing old image is no error for remove, so replace also works for a new name. This
    // rename overwrites an old description, while the image below still goes only to a name that
    // is free.
    if (!ec) fs::rename(*metaPart, metaPath, ec);
    if (ec) {
      discard();
      error = "Die Sicherung " + hexPath.string() +
              " lässt sich nicht ersetzen: " + platform::SystemErrorText(ec) + ".";
      return BackupWrite::kFailed;
    }
  } else if (!platform::RenameNoReplace(*metaPart, metaPath, reason)) {
    // Nothing of this run has a final name yet, so dropping the two partial files undoes
    // everything.
    return failed(metaPath, reason);
  }
  // The metadata first: a HEX file alone is what a user would take for a whole backup.
  if (!platform::RenameNoReplace(*hexPart, hexPath, reason)) {
    // The description just given its name is this run's own; without its image it would mislead.
    fs::remove(metaPath, ec);
    // A HEX file that stood there without its description is noticed only here, so either name
    // being in use leads to kNameTaken.
    return failed(hexPath, reason);
  }
  // Both files share one folder, so a single sync covers both renames.
  if (!SyncRenames(hexPath, error)) {
    // Names that may not survive a power loss are no backup to rely on.
    fs::remove(hexPath, ec);
    fs::remove(metaPath, ec);
    return BackupWrite::kFailed;
  }
  return BackupWrite::kWritten;
}

std::optional<Backup> LoadBackup(const std::string& hexPath, std::string& error) {
  const fs::path metaPath = MetadataPath(hexPath);
  // Without this test, a .json path would be read as the HEX file and as its own description.
  if (metaPath == fs::path(hexPath)) {
    error =
        "Eine Sicherung ist eine .hex-Datei mit ihrer .json-Datei daneben, nicht " + hexPath + ".";
    return std::nullopt;
  }
  const auto hex = ReadHexFile(hexPath, error);
  if (!hex) return std::nullopt;
  const auto metaText = ReadInputFile(metaPath, kMaxMetadataSize, error);
  if (!metaText) {
    // The reader's own message is kept and this sentence is added to it.
    error += " Ohne sie ist " + hexPath + " keine vollständige Sicherung.";
    return std::nullopt;
  }
  return ParseBackup(*hex, *metaText, hexPath, error);
}

std::optional<Backup> ParseBackup(const std::string& hexText, const std::string& metaText,
                                  const std::string& hexPath, std::string& error) {
  const fs::path metaPath = MetadataPath(hexPath);
  // With exceptions turned off, bad JSON yields a discarded value instead of a throw.
  const json document = json::parse(metaText, nullptr, false);
  std::string why;
  auto backup = BackupOf(document, why);
  if (!backup) {
    error = metaPath.string() + " " + (document.is_discarded() ? "ist kein JSON" : why) + ".";
    return std::nullopt;
  }
  const auto summary = container::CheckHexText(hexText, error);
  if (!summary) {
    error = hexPath + ": " + error;
    return std::nullopt;
  }
  // The flash bytes: exactly the read flash sectors, each byte named once.
  uint64_t low = UINT64_MAX;
  uint64_t high = 0;
  uint64_t expected = 0;
  // low and high span the read flash sectors with the gaps between them, while expected counts the
  // sectors' bytes alone. Two sectors of 0x10000 bytes at 0x08000000 and 0x08020000 give a span of
  // 0x30000 and an expected count of 0x20000.
  for (const TSectorCopy& sector : backup->Copy.Sectors) {
    if (!IsFlashCopy(sector)) continue;
    low = std::min<uint64_t>(low, sector.Info.SectorAdress);
    high = std::max<uint64_t>(high, uint64_t{sector.Info.SectorAdress} + sector.Info.SectorSize);
    expected += sector.Info.SectorSize;
  }
  const std::string changed = "Die Sicherung " + hexPath + " passt nicht zu " + metaPath.string();
  // The test for zero is needed: without a flash sector, high - low wraps around to 1 and would
  // pass the size limit. For sectors that do not overlap, the equal byte count and the
  // completeness check below together rule out data lying outside them.
  if (expected == 0 || high - low > device::kMaxWindowSize || summary->dataBytes != expected) {
    error = changed + ": sie hält " + std::to_string(summary->dataBytes) +
            " Bytes, die gelesenen Flash-Sektoren " + std::to_string(expected) + ".";
    return std::nullopt;
  }
  // Both casts keep their value: BackupOf lets no sector end beyond 2^32, and the span was limited
  // just above.
  const auto image =
      container::ReadHexWindow(hexText, container::HexMode::kStrict, static_cast<uint32_t>(low),
                               static_cast<uint32_t>(high - low), error);
  if (!image) {
    error = changed + ": " + error;
    return std::nullopt;
  }
  const std::vector<bool>& named = image->named;
  for (TSectorCopy& sector : backup->Copy.Sectors) {
    if (!IsFlashCopy(sector)) continue;
    // The image starts at low, so a sector at 0x08020000 with low at 0x08000000 begins at offset
    // 0x20000.
    const size_t from = sector.Info.SectorAdress - low;
    if (!std::all_of(named.begin() + static_cast<long>(from),
                     named.begin() + static_cast<long>(from + sector.Bytes.size()),
                     [](bool b) { return b; })) {
      error = changed + ": Sektor " + std::to_string(sector.Info.SectorNumber) +
              " ist nicht vollständig darin.";
      return std::nullopt;
    }
    std::copy_n(image->bytes.begin() + static_cast<long>(from), sector.Bytes.size(),
                sector.Bytes.begin());
  }
  std::string digest;
  // This has to follow the copying, as it hashes the filled sectors and not the HEX text. A
  // missing digest counts as a mismatch.
  if (!Field(document, "image_sha256", digest) || digest != ImageDigest(backup->Copy)) {
    error = "Die Sicherung " + hexPath +
            " wurde verändert: ihr Abbild hat nicht mehr die SHA-256, die " + metaPath.string() +
            " nennt. Sie wird nicht geschrieben.";
    return std::nullopt;
  }
  // The EEPROM, kept in the metadata, is checked as strictly.
  TSectorCopy* eeprom = nullptr;
  for (TSectorCopy& sector : backup->Copy.Sectors) {
    if (sector.IsEEProm() && sector.Read()) eeprom = &sector;
  }
  const auto saved = document.find("eeprom");
  // The map decides: an "eeprom" object is ignored when no EEPROM sector is marked as read.
  if (eeprom != nullptr) {
    std::string data;
    std::string eepromDigest;
    std::optional<std::vector<uint8_t>> bytes;
    // The order matters, because bytes is assigned within the condition and the tests after it
    // dereference it.
    if (saved == document.end() || !saved->is_object() || !Field(*saved, "data", data) ||
        !Field(*saved, "sha256", eepromDigest) || !(bytes = container::BytesFromHex(data)) ||
        bytes->size() != eeprom->Bytes.size() || Sha256Hex(*bytes) != eepromDigest) {
      error = metaPath.string() +
              ": der Inhalt des EEPROM fehlt, hat nicht die Größe des Sektors oder nicht mehr "
              "seine SHA-256. Die Sicherung wird nicht geschrieben.";
      return std::nullopt;
    }
    // Until here the sector held only its 0xFF filling.
    eeprom->Bytes = std::move(*bytes);
  }
  return backup;
}

std::optional<fs::path> SaveBackupIn(const fs::path& dir, const Backup& backup,
                                     std::string& error) {
  // The serial number comes from the device: it names a folder only with harmless characters.
  std::string serial;
  // "A/B.7" becomes "A_B_7" and ".." becomes "__", so the text cannot lead out of dir. Serial
  // numbers that differ only in replaced characters share a folder, where the numbered names keep
  // their backups apart.
  for (const char c : backup.Identity.Serial) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_';
    serial += plain ? c : '_';
  }
  // An empty name would put the backup straight into dir.
  if (serial.empty()) serial = "ohne-Seriennummer";
  const fs::path folder = dir / serial;
  std::error_code ec;
  // A folder that already exists leaves ec clear.
  fs::create_directories(folder, ec);
  if (ec) {
    error = "Der Ordner " + folder.string() +
            " für die Sicherung lässt sich nicht anlegen: " + platform::SystemErrorText(ec) + ".";
    return std::nullopt;
  }
  std::string stamp;
  // "2027-01-02T14:30:00Z" becomes "20270102T143000Z"; Windows allows no colon in file names. The
  // stamp is the time of saving, not backup.Created.
  for (const char c : CreatedNow()) {
    if (c != '-' && c != ':') stamp += c;
  }
  const std::string stem = device::VersionText(backup.Identity.FirmwareVersion) + "-" + stamp;
  // Two backups within a second keep both, whichever program saves them: a name is taken only
  // by giving a file that name, which fails when another has it.
  for (int n = 1; n < 1000; ++n) {
    // The first try has no number, later ones end in "-2" up to "-999" before the extension.
    const fs::path path = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".hex");
    switch (WriteBackup(path, backup, false, error)) {
      case BackupWrite::kWritten:
        return path;
      case BackupWrite::kNameTaken:
        // This continues the for loop, not the switch, and the message WriteBackup left in error
        // is dropped or overwritten.
        continue;
      case BackupWrite::kFailed:
        return std::nullopt;
    }
  }
  error = "Im Ordner " + folder.string() + " ist kein Name für eine weitere Sicherung frei.";
  return std::nullopt;
}

std::vector<std::string> UnreadSectors(const TWindowCopy& copy) {
  std::vector<std::string> lines;
  for (const TSectorCopy& sector : copy.Sectors) {
    // A sector of size zero has no content to lose, so it is not reported.
    if (sector.Read() || sector.Info.SectorSize == 0) continue;
    const std::string size = std::to_string(sector.Info.SectorSize) + " Bytes";
    lines.push_back(sector.IsEEProm()
                        ? "Das EEPROM (" + size +
                              ") lässt die Station nicht lesen; es fehlt in der Sicherung."
                        : "Sektor " + std::to_string(sector.Info.SectorNumber) + " (" + size +
                              ") lässt die Station nicht lesen; er fehlt in der Sicherung.");
  }
  return lines;
}

std::optional<std::string> RestoreWouldMiss(const TWindowCopy& copy) {
  constexpr uint8_t kChangeable = device::sfWriteable | device::sfEraseable;
  for (const TSectorCopy& sector : copy.Sectors) {
    // One of the two flags is enough to count. A sector that can be neither written nor erased is
    // passed over, and so is the EEPROM, which UnreadSectors still reports.
    if (sector.Read() || sector.IsEEProm() || sector.Info.SectorSize == 0 ||
        (sector.Info.Flags & kChangeable) == 0) {
      continue;
    }
    // A phrase for the caller's own sentence, such as "Sektor 3 (65536 Bytes)", hence no full
    // stop.
    return "Sektor " + std::to_string(sector.Info.SectorNumber) + " (" +
           std::to_string(sector.Info.SectorSize) + " Bytes)";
  }
  return std::nullopt;
}

}  // namespace tvx::cli
