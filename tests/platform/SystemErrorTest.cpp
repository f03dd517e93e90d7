#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/SystemError.h"

namespace tvx::platform {
namespace {

TEST(SystemErrorText, GermanForTheErrorsAUserMeetsAndANumberForTheRest) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {
      {ENOENT, "Datei oder Ordner nicht vorhanden"},
      {EACCES, "Zugriff verweigert"},
      {EISDIR, "ist ein Ordner"},
      {ENOTDIR, "ein Teil des Pfades ist kein Ordner"},
      {EROFS, "Dateisystem ist schreibgeschützt"},
      {ENOSPC, "kein Platz mehr auf dem Datenträger"},
      {EBUSY, "Gerät oder Datei belegt"},
      {ENODEV, "Gerät nicht vorhanden"},
      {EMFILE, "zu viele offene Dateien"},
      {ETXTBSY, "Datei wird gerade ausgeführt"},
      {0, "Systemfehler 0"},
      {-3, "Systemfehler -3"},
      {99999, "Systemfehler 99999"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SystemErrorText(c.value), c.text) << c.value;
}

TEST(SystemErrorText, EveryErrnoValueHasAText) {
  // Whatever the table lacks still says something, and never the system's English.
  for (int value = 0; value < 200; ++value) {
    // Includes 0 and gaps in the errno numbering, where the fallback with the number has to step
    // in.
    const std::string text = SystemErrorText(value);
    EXPECT_FALSE(text.empty()) << value;
    // The generic category gives the C library's wording, so a match would mean its text was
    // passed through.
    EXPECT_NE(text, std::generic_category().message(value)) << value;
  }
}

TEST(SystemErrorText, ErrorCodesOfTheLibraryReadLikeErrnoValues) {
  // What std::filesystem reports for a missing file.
  std::error_code missing;
  static_cast<void>(std::filesystem::file_size("/nonexistent/tvx-system-error-test", missing));
  ASSERT_TRUE(missing);
  EXPECT_EQ(SystemErrorText(missing), "Datei oder Ordner nicht vorhanden");
  // The system's own code for a refused access: an errno value on Linux, a Win32 code on Windows.
#ifdef _WIN32
  constexpr int kAccessDenied = 5;
#else
  constexpr int kAccessDenied = EACCES;
#endif
  EXPECT_EQ(SystemErrorText(std::error_code(kAccessDenied, std::system_category())),
            "Zugriff verweigert");
  // Another category has no errno value behind its numbers, also where they are those of
  // errno values that have a text (1 is EPERM, 4 EINTR).
  for (const std::future_errc error :
       {std::future_errc::future_already_retrieved, std::future_errc::promise_already_satisfied,
        std::future_errc::no_state, std::future_errc::broken_promise}) {
    EXPECT_EQ(SystemErrorText(make_error_code(error)),
              "Systemfehler " + std::to_string(static_cast<int>(error)));
  }
}

TEST(ExceptionText, OwnTextsStayTheLibrarysSystemErrorsAreGerman) {
  // system_error derives from runtime_error and filesystem_error from system_error, so the error
  // code has to be looked for before what() is used. The number 42 is no std::exception and has no
  // what() to show.
  struct Case {
    std::exception_ptr error;
    const char* text;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("Station antwortet nicht")),
       "Station antwortet nicht"},
      {std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category(), "thread")),
       "vorübergehend nicht verfügbar"},
      {std::make_exception_ptr(std::filesystem::filesystem_error(
           "directory_iterator", "/sys", std::make_error_code(std::errc::permission_denied))),
       "Zugriff verweigert"},
      {std::make_exception_ptr(std::bad_alloc()), "zu wenig Speicher"},
      {std::make_exception_ptr(42), "unbekannter Fehler"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExceptionText(c.error), c.text);
}

}  // namespace
}  // namespace tvx::platform
