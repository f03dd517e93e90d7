#include "platform/win/WinText.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/SystemError.h"

namespace tvx::platform::win {

namespace {

char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Codes a user meets when opening a device, put onto the errno value with the same meaning.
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
};

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr) !=
      size) {
    return {};
  }
  return result;
}

std::wstring ToWide(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Invalid UTF-8 fails instead of turning into replacement characters that might name
  // something else.
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring result(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(),
                          size) != size) {
    return {};
  }
  return result;
}

std::string LowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), LowerChar);
  return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::string WinErrorText(unsigned long error) {
  for (const auto& [code, errnoValue] : kErrnoOf) {
    if (code == error) return SystemErrorText(errnoValue);
  }
  return "Systemfehler " + std::to_string(error);
}

}  // namespace tvx::platform::win
