#include "sim/StationLock.h"

#include "platform/posix/FileLock.h"

namespace tvx::sim {

FolderLock LockStationFolder(const std::filesystem::path& folder) {
  using Status = platform::posix::LockAttempt::Status;
  const platform::posix::LockAttempt attempt = platform::posix::TryLockPath(folder, false);
  FolderLock result;
  result.status = attempt.status == Status::kTaken  ? FolderLock::Status::kTaken
                  : attempt.status == Status::kHeld ? FolderLock::Status::kHeld
                                                    : FolderLock::Status::kFailed;
  result.lock = attempt.lock;
  return result;
}

}  // namespace tvx::sim
