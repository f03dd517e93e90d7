#pragma once

#include <filesystem>
#include <memory>

namespace tvx::platform::posix {

// An exclusive flock(2) lock, held until the object is destroyed or the program ends however
// it ends.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

struct LockAttempt {
  enum class Status { kTaken, kHeld, kFailed };
  Status status = Status::kFailed;
  std::shared_ptr<const FileLock> lock;  // when taken
  int error = 0;                         // errno when it failed
};

// Locks the file or folder at path without waiting. With create, a missing file is made,
// readable for every user: flock needs no more, so every user's programs lock the same file.
// A name that is a symbolic link is then refused, as in a folder where everyone may write.
LockAttempt TryLockPath(const std::filesystem::path& path, bool create);

// Locks the open file of fd without waiting; the lock keeps a descriptor of its own.
LockAttempt TryLockFd(int fd);

}  // namespace tvx::platform::posix
