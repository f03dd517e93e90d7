#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace tvx::platform {

// German text for an errno value, for messages to the user: the system's own texts are
// English. Values a user rarely meets read "Systemfehler <n>".
std::string SystemErrorText(int errnoValue);

// The same for an error code of the system or generic category (std::filesystem, threads);
// a code of any other category reads "Systemfehler <n>".
std::string SystemErrorText(const std::error_code& code);

// The text of an exception that escaped, for a German message: the program's own exceptions
// carry German texts; the standard library's system errors and lack of memory are put into
// German, and anything that is no std::exception is "unbekannter Fehler".
std::string ExceptionText(std::exception_ptr error);

namespace system {
// The errno value with the meaning of one of the system's own error codes (Win32 codes on
// Windows); 0 when none has it.
int ErrnoOfSystemError(int code);
}  // namespace system

}  // namespace tvx::platform
