// What Windows reads from the programs' files before and without running them: the manifest,
// the version information that the file's properties show, the icon. With TVX_CHECK_INSTALLER
// naming a file, its version information is checked as well (tests/packaging).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/WinText.h"

namespace {

// Reads the version information and manifest out of built executables and compares them with the
// version macros of this build and with fixed texts. The table of programs drives the first test,
// while the second takes its path from the environment and skips itself when there is none. Both
// pass through ExpectVersionInfo, which fills a VersionInfo from the file on disk and then asks it
// for strings. For the manifest they map the file as data, copy the text out and unmap the file
// before searching the copy.
struct Program {
  const char* path;
  const char* fileName;
  const char* description;
};

// The paths come from the build. The file name is compared with the OriginalFilename string and
// also labels failures; it is not used to find the file.
const Program kPrograms[] = {
    {TVX_WIZARD_EXE, "TVX_BootLoader.exe", "Travonix Aktualisierungsprogramm"},
    {TVX_CLI_EXE, "tvxboot.exe", "Travonix-Zentralen aktualisieren und warten (Befehlszeile)"},
};

// The file's version information: its fixed part and its strings, in the language and code page
// that its translation table names first, as the file's properties read them.
struct VersionInfo {
  // VerQueryValueW hands out pointers into this buffer, so it has to stay unchanged while a value
  // is being read.
  std::vector<uint8_t> block;
  VS_FIXEDFILEINFO fixed{};
  WORD language = 0;
  WORD codePage = 0;

  // Must succeed before String is called, because the language and code page found here select the
  // string table.
  bool Read(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return false;
    block.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return false;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof fixed) {
      return false;
    }
    fixed = *static_cast<VS_FIXEDFILEINFO*>(value);
    // The table is a row of WORD pairs, language first and then code page. Four bytes are one
    // pair, the least that the two reads below need.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < 4) {
      return false;
    }
    language = static_cast<const WORD*>(value)[0];
    codePage = static_cast<const WORD*>(value)[1];
    return true;
  }

  // Returns an empty string for a missing entry as well as for an empty one, so a missing entry
  // shows up as a mismatch in the caller.
  std::string String(const char* name) {
    void* value = nullptr;
    UINT length = 0;
    wchar_t table[16];
    // The table's name is both numbers as four hex digits each: language 0x0407 with code page
    // 1200 gives "040704b0".
    swprintf(table, 16, L"%04x%04x", language, codePage);
    const std::wstring query =
        L"\\StringFileInfo\\" + std::wstring(table) + L"\\" + tvx::platform::win::ToWide(name);
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return "";
    return tvx::platform::win::ToUtf8(static_cast<const wchar_t*>(value));
  }
};

// Type 24 is RT_MANIFEST. The resource has no terminating null, hence the explicit size, and the
// text is copied so that it outlives FreeLibrary.
std::string Manifest(HMODULE module) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == nullptr) return "";
  HGLOBAL loaded = LoadResource(module, found);
  return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
}

std::string Version() {
  return std::to_string(TVX_VERSION_MAJOR) + "." + std::to_string(TVX_VERSION_MINOR) + "." +
         std::to_string(TVX_VERSION_PATCH);
}

// A failed ASSERT leaves only this function; the calling test carries on. A null fileName skips
// the OriginalFilename check.
void ExpectVersionInfo(const std::wstring& path, const char* description, const char* fileName) {
  VersionInfo info;
  ASSERT_TRUE(info.Read(path));
  EXPECT_EQ(info.language, 0x0407);  // German
  // Each DWORD packs two parts, the higher in the upper half: 1.2.3 gives 0x00010002 here and
  // 0x00030000 below, so the fourth part must be 0.
  EXPECT_EQ(info.fixed.dwFileVersionMS,
            static_cast<DWORD>(TVX_VERSION_MAJOR << 16 | TVX_VERSION_MINOR));
  EXPECT_EQ(info.fixed.dwFileVersionLS, static_cast<DWORD>(TVX_VERSION_PATCH << 16));
  EXPECT_EQ(info.fixed.dwProductVersionMS, info.fixed.dwFileVersionMS);
  EXPECT_EQ(info.fixed.dwProductVersionLS, info.fixed.dwFileVersionLS);
  EXPECT_EQ(info.String("CompanyName"), "kromt");
  EXPECT_EQ(info.String("ProductName"), "Travonix Aktualisierungsprogramm");
  EXPECT_EQ(info.String("FileDescription"), description);
  EXPECT_EQ(info.String("FileVersion"), Version());
  EXPECT_EQ(info.String("ProductVersion"), Version());
  EXPECT_EQ(info.String("LegalCopyright"),
            "© 2026 The TVX_BootLoader developers. Alle Rechte vorbehalten.");
  EXPECT_EQ(info.String("Comments"), "Mitgebrachte Firmware " TVX_SHOWN_FIRMWARE);
  if (fileName != nullptr) {
    EXPECT_EQ(info.String("OriginalFilename"), fileName);
  }
}

TEST(ProgramResources, BothProgramsCarryTheirManifestVersionInformationAndIcon) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.fileName);
    const std::wstring path = tvx::platform::win::ToWide(program.path);
    ExpectVersionInfo(path, program.description, program.fileName);

    // Mapped as data, the program's code does not run and its imports are not loaded.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    // Type 14 is RT_GROUP_ICON. The lookup needs the module still mapped, so it comes before
    // FreeLibrary.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr)
        << "no icon";
    const std::string manifest = Manifest(module);
    FreeLibrary(module);
    for (const char* wanted : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
             "PerMonitorV2, PerMonitor</dpiAwareness>",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm"
             "</dpiAware>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
             "<requestedExecutionLevel level=\"asInvoker\"",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
         }) {
      // The search is for exact text, so spacing and attribute order in the manifest count.
      EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\n" << manifest;
    }
    // File names with umlauts from the command line stay readable (see the manifest).
    EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos);
  }
}

// The installer asks for no administrator rights and draws itself at the screen's density.
TEST(ProgramResources, TheInstallerCarriesItsVersionInformationAndManifest) {
  const char* installer = std::getenv("TVX_CHECK_INSTALLER");
  if (installer == nullptr) GTEST_SKIP() << "TVX_CHECK_INSTALLER names no installer";
  const std::wstring path = tvx::platform::win::ToWide(installer);
  ExpectVersionInfo(path, "Travonix Aktualisierungsprogramm (Installation)", nullptr);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const std::string manifest = Manifest(module);
  FreeLibrary(module);
  // This dpiAwareness list differs from the programs' own: System is the fallback, and no space
  // follows the comma.
  for (const char* wanted : {"level=\"asInvoker\"", ">PerMonitorV2,System</dpiAwareness>",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted << "\n" << manifest;
  }
}

}  // namespace
