#include "platform/FileWrite.h"

#include <windows.h>

#include <algorithm>

#include "platform/SystemError.h"

namespace tvx::platform {

namespace {

bool Fail(HANDLE file, int& systemError) {
  systemError = system::ErrnoOfSystemError(static_cast<int>(GetLastError()));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return false;
}

// The wide path: a narrow one would go through the ANSI code page and miss names with umlauts.
bool WriteNew(const std::filesystem::path& path, std::string_view bytes, bool durable,
              int& systemError) {
  systemError = 0;
  // CREATE_NEW fails on any existing name, a link's too.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(file, systemError);
  // What this call created and could not write whole goes again: a file is whole or absent.
  const auto failed = [&] {
    Fail(file, systemError);
    DeleteFileW(path.c_str());
    return false;
  };
  for (size_t done = 0; done < bytes.size();) {
    const size_t chunk = std::min<size_t>(bytes.size() - done, 1u << 20);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0) {
      return failed();
    }
    done += written;
  }
  if (durable && !FlushFileBuffers(file)) return failed();
  CloseHandle(file);
  return true;
}

}  // namespace

bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, int& systemError) {
  return WriteNew(path, bytes, false, systemError);
}

bool WriteNewFileDurably(const std::filesystem::path& path, std::string_view bytes,
                         int& systemError) {
  return WriteNew(path, bytes, true, systemError);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     int& systemError) {
  systemError = 0;
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  return Fail(INVALID_HANDLE_VALUE, systemError);
}

// NTFS keeps a rename in its journal.
bool SyncFolder(const std::filesystem::path&, int& systemError) {
  systemError = 0;
  return true;
}

}  // namespace tvx::platform
