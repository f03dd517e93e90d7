#include "platform/FileWrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace tvx::platform {

namespace {

bool Fail(int fd, int& systemError) {
  systemError = errno;
  if (fd >= 0) close(fd);
  return false;
}

bool WriteNew(const std::filesystem::path& path, std::string_view bytes, bool durable,
              int& systemError) {
  systemError = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fd, systemError);
  // What this call created and could not write whole goes again: a file is whole or absent.
  const auto failed = [&] {
    Fail(fd, systemError);
    unlink(path.c_str());
    return false;
  };
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed();
    if (n == 0) {
      errno = ENOSPC;
      return failed();
    }
    done += static_cast<size_t>(n);
  }
  if (durable && fsync(fd) != 0) return failed();
  if (close(fd) != 0) {
    systemError = errno;
    unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, int& systemError) {
  return WriteNew(path, bytes, false, systemError);
}

bool WriteNewFileDurably(const std::filesystem::path& path, std::string_view bytes,
                         int& systemError) {
  return WriteNew(path, bytes, true, systemError);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     int& systemError) {
  systemError = 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
    systemError = errno;
    return false;
  }
  // A file system without it (NFS): a hard link is made only under a free name, never through
  // a link, and the temporary name goes after it.
  if (link(from.c_str(), to.c_str()) != 0) {
    systemError = errno;
    return false;
  }
  unlink(from.c_str());
  return true;
}

bool SyncFolder(const std::filesystem::path& folder, int& systemError) {
  systemError = 0;
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(fd, systemError);
  // Some file systems cannot sync a folder; their renames are as durable as they get.
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return Fail(fd, systemError);
  close(fd);
  return true;
}

}  // namespace tvx::platform
