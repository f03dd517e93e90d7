#pragma once

#include <optional>
#include <string>

#include "app/ConsoleReport.h"
#include "cli/CommandLine.h"
#include "cli/Stations.h"
#include "pass/StationUpdate.h"

// backup and restore of a station's firmware window, and the backup that update and flash
// make before they erase anything (--backup DIR).
namespace tvx::cli {

// The folder of --backup, else of TVX_BACKUP_DIR in the environment; empty: no backup.
std::string BackupDir(const CommandArgs& args);
// Why DIR cannot hold backups (a file of that name, or not to be made); nullopt when it can.
std::optional<std::string> BackupDirProblem(const std::string& dir);

// Reads the window of a station in its bootloader and saves it as DIR/<serial>/<version>-
// <time>.hex; savedPath says where. False with the message when it could not be done whole.
bool SaveBackup(const std::string& dir, device::TDevice& station, const std::string& serial,
                const pass::TFoundState& found, std::string& savedPath, std::string& error);

// The same as the update's hook, and as flash's with a status line.
pass::TBeforeWrite BackupBeforeUpdate(const std::string& dir);
std::function<bool(Station&, const pass::TFoundState&, app::ConsoleReport&, std::string&)>
SaveBackupBeforeWrite(const std::string& dir);

}  // namespace tvx::cli
