#pragma once

#include <string>
#include <string_view>

namespace tvx::platform::win {

// UTF-16 from the system to UTF-8 and back; text that does not convert gives an empty string.
std::string ToUtf8(std::wstring_view text);
std::wstring ToWide(std::string_view text);

// Device paths differ only in the case of ASCII letters from one source to the next (SetupAPI
// gives lower case, device broadcasts often upper case).
std::string LowerAscii(std::string text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// German text for a Win32 error code, for messages to the user.
std::string WinErrorText(unsigned long error);

// What Windows reported, for a message to the user: "Windows meldet Fehler 5 (Zugriff
// verweigert)"; a code without a German text of ours in Windows' own words.
std::string WinReportText(unsigned long error);

}  // namespace tvx::platform::win
