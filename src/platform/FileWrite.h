#pragma once

#include <filesystem>
#include <string_view>

namespace tvx::platform {

// Writes the file whole and asks the system to put it on the disk before returning, so that a
// rename that follows cannot outlive its contents after a power loss. False with the errno
// value in systemError (0 when the system gave none).
bool WriteFileDurably(const std::filesystem::path& path, std::string_view bytes, int& systemError);

// Writes a file that does not exist yet, for this user alone: an existing name, a link planted
// at it included, is left as it is and refused (EEXIST). False with the errno value.
bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, int& systemError);

// Puts a folder's entries (a rename into it) on the disk; where the system keeps them in its
// journal anyway, it does nothing. False with the errno value in systemError.
bool SyncFolder(const std::filesystem::path& folder, int& systemError);

}  // namespace tvx::platform
