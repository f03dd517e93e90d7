#pragma once

#include <filesystem>
#include <memory>

namespace tvx::sim {

// The lock on one station's folder of a state folder, which every simulator of ours on the
// machine sees: a station kept in one folder is used by one program at a time, as a real one.
struct FolderLock {
  enum class Status { kTaken, kHeld, kFailed };
  Status status = Status::kFailed;
  std::shared_ptr<const void> lock;  // when taken
};

// flock on the folder itself on Linux (its files are replaced by renaming, the folder stays);
// a named lock of its full path on Windows.
FolderLock LockStationFolder(const std::filesystem::path& folder);

}  // namespace tvx::sim
