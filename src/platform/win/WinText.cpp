#include "platform/win/WinText.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "platform/SystemError.h"

namespace tvx::platform::win {

namespace {

char LowerChar(char c) {
  // Bytes of multi-byte UTF-8 characters lie above 'Z' or are negative, so they pass unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  // The system call takes an int length and fails on 0.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // With an explicit length no terminating 0 is counted or written, so size fits the string
  // exactly.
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
  // Given both ends, std::equal returns false for texts of different length instead of reading
  // past the shorter.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::string WinErrorText(unsigned long error) {
  return SystemErrorText(std::error_code(static_cast<int>(error), std::system_category()));
}

std::string WinReportText(unsigned long error) {
  const std::string code = "Windows meldet Fehler " + std::to_string(error);
  if (system::ErrnoOfSystemError(static_cast<int>(error)) != 0) {
    return code + " (" + WinErrorText(error) + ")";
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words = length > 0 ? ToUtf8(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? code : code + " (" + words + ")";
}

}  // namespace tvx::platform::win
