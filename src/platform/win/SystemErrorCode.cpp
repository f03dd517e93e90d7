#include <windows.h>

#include <cerrno>
#include <utility>

#include "platform/SystemError.h"

namespace tvx::platform::system {

namespace {

// Codes a user meets when opening a device or writing a file, put onto the errno value with the
// same meaning.
const std::pair<DWORD, int> kErrnoOf[] = {
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_DEVICE_NOT_CONNECTED, ENODEV},
    {ERROR_DEV_NOT_EXIST, ENODEV},
    {ERROR_GEN_FAILURE, EIO},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NO_SYSTEM_RESOURCES, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_SEM_TIMEOUT, ETIMEDOUT},
    {ERROR_NOT_SUPPORTED, ENOTSUP},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
};

}  // namespace

int ErrnoOfSystemError(int code) {
  for (const auto& [win32, errnoValue] : kErrnoOf) {
    // The table holds unsigned DWORDs while the parameter is an int, so the cast keeps the
    // comparison between equal types.
    if (static_cast<int>(win32) == code) return errnoValue;
  }
  // No entry maps to 0, so 0 tells the caller that the code has no counterpart; ERROR_SUCCESS ends
  // here too.
  return 0;
}

}  // namespace tvx::platform::system
