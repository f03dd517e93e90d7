#include "platform/FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tvx::platform {

namespace {

bool Fail(int fd, int& systemError) {
  systemError = errno;
  if (fd >= 0) close(fd);
  return false;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& path, std::string_view bytes, int& systemError) {
  systemError = 0;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fd, systemError);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(fd, systemError);
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return Fail(fd, systemError);
  if (close(fd) != 0) {
    systemError = errno;
    return false;
  }
  return true;
}

bool WriteNewFile(const std::filesystem::path& path, std::string_view bytes, int& systemError) {
  systemError = 0;
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fd, systemError);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(fd, systemError);
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    systemError = errno;
    return false;
  }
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
