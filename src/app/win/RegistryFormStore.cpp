#include "app/win/RegistryFormStore.h"

#include <vector>

#include "platform/win/WinText.h"

namespace tvx::app::win {

namespace {

// Another copy holds the count's lock for a moment only; one that hangs does not keep this one
// from closing.
constexpr DWORD kUsageLockWaitMs = 5000;

}  // namespace

RegistryFormStore::RegistryFormStore(std::wstring key) : fKey(std::move(key)) {}

RegistryFormStore::~RegistryFormStore() {
  Close();
}

bool RegistryFormStore::Open() {
  if (fOpen != nullptr) return true;
  return RegCreateKeyExW(HKEY_CURRENT_USER, fKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &fOpen,
                         nullptr) == ERROR_SUCCESS;
}

std::optional<std::string> RegistryFormStore::Read(const std::string& name) {
  if (fOpen == nullptr) return std::nullopt;
  const std::wstring value = platform::win::ToWide(name);
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(fOpen, value.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegQueryValueExW(fOpen, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A stored string need not end in a NUL.
  text.back() = L'\0';
  return platform::win::ToUtf8(text.data());
}

void RegistryFormStore::Write(const std::string& name, const std::string& value) {
  if (fOpen == nullptr) return;
  const std::wstring text = platform::win::ToWide(value);
  RegSetValueExW(fOpen, platform::win::ToWide(name).c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void RegistryFormStore::Exclusive(const std::function<void()>& count) {
  // One lock for every copy of the program in this session; without it the count is still
  // made, at the risk of a race.
  HANDLE lock = CreateMutexW(nullptr, FALSE, L"Local\\TVX_BootLoader.Usage");
  const bool held = lock != nullptr && WaitForSingleObject(lock, kUsageLockWaitMs) != WAIT_TIMEOUT;
  count();
  if (held) ReleaseMutex(lock);
  if (lock != nullptr) CloseHandle(lock);
}

void RegistryFormStore::Close() {
  if (fOpen == nullptr) return;
  RegCloseKey(fOpen);
  fOpen = nullptr;
}

}  // namespace tvx::app::win
