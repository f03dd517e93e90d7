#include "platform/posix/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvx::platform::posix {

namespace {

// Takes the lock on fd, which the lock then owns; fd is closed when it is not taken.
LockAttempt LockOwned(int fd) {
  LockAttempt attempt;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    attempt.error = errno;
    attempt.status =
        attempt.error == EWOULDBLOCK ? LockAttempt::Status::kHeld : LockAttempt::Status::kFailed;
    ::close(fd);
    return attempt;
  }
  attempt.status = LockAttempt::Status::kTaken;
  attempt.lock = std::make_shared<const FileLock>(fd);
  return attempt;
}

LockAttempt Failed(int error) {
  LockAttempt attempt;
  attempt.error = error;
  return attempt;
}

}  // namespace

FileLock::~FileLock() {
  ::close(fd_);
}

LockAttempt TryLockPath(const std::filesystem::path& path, bool create) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (create ? O_NOFOLLOW : 0);
  // Another user's file in a sticky folder may be opened but not opened with O_CREAT
  // (fs.protected_regular): an existing file is opened as it is, only a missing one made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0) return LockOwned(fd);
    if (errno != ENOENT || !create) return Failed(errno);
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      // Whatever the umask: other users' programs open it only to lock it.
      ::fchmod(fd, 0644);
      return LockOwned(fd);
    }
    // Made by another program meanwhile: open that one.
    if (errno != EEXIST) return Failed(errno);
  }
  return Failed(EEXIST);
}

LockAttempt TryLockFd(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return Failed(errno);
  return LockOwned(own);
}

}  // namespace tvx::platform::posix
