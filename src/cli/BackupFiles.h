#pragma once

// A station's firmware window saved on disk: an Intel HEX file with the flash sectors it read,
// and beside it a JSON file with what a restore needs to know (serial number, versions,
// validity, the sector map, the date, the image's SHA-256, and the EEPROM kept apart).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/WindowCopy.h"

namespace tvx::cli {

struct BackupIdentity {
  std::string Serial;  // the station's USB serial-number text
  uint32_t FirmwareVersion = 0;
  uint32_t BootloaderVersion = 0;
  bool FirmwareValid = false;
  // Found in its bootloader without a valid firmware mark, as an interrupted run leaves it.
  bool FoundInBootloader = false;
};

struct Backup {
  BackupIdentity Identity;
  std::string Created;  // UTC, "2027-01-02T14:30:00Z"
  device::TWindowCopy Copy;
};

// The metadata beside a backup's HEX file: FILE.hex -> FILE.json.
std::filesystem::path MetadataPath(const std::filesystem::path& hexPath);

// Intel HEX text of every sector that was read: the flash sectors, and with eeprom the EEPROM
// sector too. Every byte is named, 0xFF included, so that writing it back makes the station
// byte for byte what it was.
std::string BackupHexText(const device::TWindowCopy& copy, bool eeprom);

// The current time as Backup::Created has it.
std::string CreatedNow();

// How a backup's pair of files was written.
enum class BackupWrite {
  kWritten,
  kNameTaken,  // a file of either name was there (or came meanwhile) and is left as it is
  kFailed,
};

// Writes both files under temporary names of this run's own and gives them their names only
// when both are complete, the metadata first and each under a name no entry has yet, so that
// two programs saving at once keep each other's files; with replace, an existing pair of that
// name is replaced. An interrupted backup leaves no pair that looks whole. kFailed and
// kNameTaken with a message.
BackupWrite WriteBackup(const std::filesystem::path& hexPath, const Backup& backup, bool replace,
                        std::string& error);

// Writes text under a temporary name of its own and renames it to path once it is complete.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text,
                         std::string& error);

// The flash sectors and the EEPROM a backup lacks because the station did not let them be read,
// one line each; empty when it lacks none.
std::vector<std::string> UnreadSectors(const device::TWindowCopy& copy);
// The first flash sector the backup lacks that the station can write or erase: what is there
// now may not be what was there then. nullopt when there is none.
std::optional<std::string> RestoreWouldMiss(const device::TWindowCopy& copy);

// Reads a backup that WriteBackup wrote and checks it whole: the metadata, the HEX file against
// the map, and the SHA-256 of the image and of the EEPROM. nullopt with a message otherwise.
std::optional<Backup> LoadBackup(const std::string& hexPath, std::string& error);
// The same from the two files' contents; hexPath names them in messages.
std::optional<Backup> ParseBackup(const std::string& hexText, const std::string& metaText,
                                  const std::string& hexPath, std::string& error);

// Saves a backup before an update as DIR/<serial>/<version>-<time>.hex, under the first such
// name that no file has yet, also of another program saving at the same second; the station's
// folder is made. The path, or nullopt with a message.
std::optional<std::filesystem::path> SaveBackupIn(const std::filesystem::path& dir,
                                                  const Backup& backup, std::string& error);

}  // namespace tvx::cli
