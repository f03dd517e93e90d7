#pragma once

#include <optional>
#include <string>

#include "app/ConsoleReport.h"
#include "cli/CommandLine.h"
#include "cli/Stations.h"
#include "pass/BeforeWrite.h"

// backup and restore of a station's firmware window, and the backup that update and flash
// make before they erase anything (--backup DIR).
namespace tvx::cli {

// The folder of --backup, else of TVX_BACKUP_DIR in the environment; empty: no backup.
std::string BackupDir(const CommandArgs& args);
// Why DIR cannot hold backups (a file of that name, or not to be made); nullopt when it can.
std::optional<std::string> BackupDirProblem(const std::string& dir);

// Reads the window of a station in its bootloader and saves it as DIR/<serial>/<version>-
// <time>.hex; savedPath says where. stop is asked between the chunks it reads. False with the
// message when it could not be done whole.
bool SaveBackup(const std::string& dir, device::TDevice& station, const std::string& serial,
                const pass::TFoundState& found, const std::function<bool()>& stop,
                std::string& savedPath, std::string& error);

// The same as the update's saving step, and as flash's, which says where the backup went.
pass::TSaveStep BackupBeforeUpdate(const std::string& dir);
pass::TSaveStep SaveBackupBeforeWrite(const std::string& dir, app::ConsoleReport& report);

}  // namespace tvx::cli
