/*
 * Turns errno values, error codes and exceptions into German texts. An error code is first mapped
 * to an errno value according to its category and then looked up in one table; a value without an
 * entry is shown as a number. An exception is thrown again to learn its type, and a system error
 * takes the same path through its code.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <new>
#include <utility>

namespace tvx::platform {

namespace {

// A table rather than a switch: several names share a value on some systems (EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP), and the first entry wins.
const std::pair<int, const char*> kTexts[] = {
    {ENOENT, "Datei oder Ordner nicht vorhanden"},
    {EACCES, "Zugriff verweigert"},
    {EPERM, "Vorgang nicht erlaubt"},
    {EISDIR, "ist ein Ordner"},
    {ENOTDIR, "ein Teil des Pfades ist kein Ordner"},
    {EROFS, "Dateisystem ist schreibgeschützt"},
    {ENOSPC, "kein Platz mehr auf dem Datenträger"},
#ifdef EDQUOT
    {EDQUOT, "Speicherkontingent erschöpft"},
#endif
    {EFBIG, "Datei zu groß"},
    {EBUSY, "Gerät oder Datei belegt"},
    {ENODEV, "Gerät nicht vorhanden"},
    {ENXIO, "Gerät oder Adresse nicht vorhanden"},
    {EIO, "Ein-/Ausgabefehler"},
    {EEXIST, "ist schon vorhanden"},
    {ENOTEMPTY, "Ordner ist nicht leer"},
    {EXDEV, "liegt auf einem anderen Dateisystem"},
    {EMFILE, "zu viele offene Dateien"},
    {ENFILE, "zu viele offene Dateien im System"},
    {ENAMETOOLONG, "Name zu lang"},
    {ELOOP, "zu viele symbolische Verknüpfungen"},
    {ETXTBSY, "Datei wird gerade ausgeführt"},
    {EINVAL, "ungültiges Argument"},
    {ENOMEM, "zu wenig Speicher"},
    {EAGAIN, "vorübergehend nicht verfügbar"},
    {EINTR, "unterbrochen"},
    {EPIPE, "Verbindung unterbrochen"},
    {ETIMEDOUT, "Zeitüberschreitung"},
    {ENOTSUP, "nicht unterstützt"},
    {EBADF, "ungültiger Dateideskriptor"},
};

}  // namespace

std::string SystemErrorText(int errnoValue) {
  for (const auto& [value, text] : kTexts) {
    if (value == errnoValue) return text;
  }
  return "Systemfehler " + std::to_string(errnoValue);
}

std::string SystemErrorText(const std::error_code& code) {
  // The system category's codes map onto errno values where they have one; not every
  // standard library does that for Windows' codes.
  if (code.category() == std::system_category()) {
    const int errnoValue = system::ErrnoOfSystemError(code.value());
    // 0 means that no errno value fits, so the number in the text below is the system's own code.
    if (errnoValue != 0) return SystemErrorText(errnoValue);
    return "Systemfehler " + std::to_string(code.value());
  }
  // A generic code keeps its value here, so ENOENT finds its table entry. A category that maps its
  // codes to generic conditions is translated too; one that does not shows its raw number.
  const std::error_condition condition = code.default_error_condition();
  if (condition.category() == std::generic_category()) return SystemErrorText(condition.value());
  return "Systemfehler " + std::to_string(code.value());
}

std::string ExceptionText(std::exception_ptr error) {
  try {
    // Throwing again is how the type behind the pointer is reached; error must not be null.
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    // This handler must stand before the one for std::exception, its base class, which would
    // return the library's own text. std::filesystem::filesystem_error derives from
    // std::system_error and ends here as well, so its paths do not appear in the text.
    return SystemErrorText(e.code());
  } catch (const std::bad_alloc&) {
    // The exception carries no code, so ENOMEM is used and gives "zu wenig Speicher".
    return SystemErrorText(ENOMEM);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unbekannter Fehler";
}

}  // namespace tvx::platform
