#pragma once

#include <filesystem>
#include <string_view>

namespace tvx::platform {

// Writes a file that does not exist yet, for this user alone: an existing name, a link planted
// at it included, is left as it is and refused (EEXIST). A file it created but could not write
// whole (a full disk) is removed again. False with the errno value.
bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, int& systemError);

// The same, and the file is on the disk before it returns, so that a rename that follows cannot
// outlive its contents after a power loss.
bool WriteNewFileDurably(const std::filesystem::path& path, std::string_view bytes,
                         int& systemError);

// Gives the file at from the name to, in one step, only while no entry has that name: an
// existing one, a link included, is left as it is and refused (EEXIST). So two programs that
// publish under one name cannot replace each other's file. False with the errno value.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     int& systemError);

// Puts a folder's entries (a rename into it) on the disk; where the system keeps them in its
// journal anyway, it does nothing. False with the errno value in systemError.
bool SyncFolder(const std::filesystem::path& folder, int& systemError);

}  // namespace tvx::platform
