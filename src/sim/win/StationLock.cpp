#include "sim/StationLock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "platform/win/NamedLock.h"

namespace tvx::sim {

namespace {

// A name has room for at most MAX_PATH characters, a folder's full path not always: its hash
// stands for it.
std::wstring NameOf(const std::filesystem::path& folder) {
  std::error_code ec;
  std::wstring path = std::filesystem::absolute(folder, ec).lexically_normal().wstring();
  if (ec) path = folder.wstring();
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : path) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c == L'/') c = L'\\';
    hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\TVX_BootLoader-sim-%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

FolderLock LockStationFolder(const std::filesystem::path& folder) {
  using Status = platform::win::NamedLockAttempt::Status;
  const platform::win::NamedLockAttempt attempt = platform::win::TryLockName(NameOf(folder));
  FolderLock result;
  result.status = attempt.status == Status::kTaken  ? FolderLock::Status::kTaken
                  : attempt.status == Status::kHeld ? FolderLock::Status::kHeld
                                                    : FolderLock::Status::kFailed;
  result.lock = attempt.lock;
  return result;
}

}  // namespace tvx::sim
