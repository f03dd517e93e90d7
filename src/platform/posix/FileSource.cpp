#include "platform/FileSource.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Interrupt.h"

namespace tvx::platform {

struct FileSource::Handle {
  int fd = -1;
  bool waits = false;  // a FIFO, socket or device: data comes when it comes
  ~Handle() {
    if (fd >= 0) close(fd);
  }
};

FileSource::FileSource() : fHandle(std::make_unique<Handle>()) {}
FileSource::~FileSource() = default;

bool FileSource::Open(const std::filesystem::path& path, int& systemError) {
  systemError = 0;
  // Without O_NONBLOCK, opening a FIFO waits for a writer where no signal ends the wait.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    systemError = errno;
    return false;
  }
  fHandle->fd = fd;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    systemError = errno;
    return false;
  }
  fHandle->waits = !S_ISREG(status.st_mode);
  if (!fHandle->waits) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      systemError = errno;
      return false;
    }
  }
  return true;
}

FileSource::Got FileSource::Read(char* buffer, size_t size, size_t& got, int& systemError) {
  got = 0;
  systemError = 0;
  for (;;) {
    if (fHandle->waits) {
      // A FIFO without a writer yet reads as its end: only poll tells that one has come, or
      // has come and gone.
      pollfd entry{fHandle->fd, POLLIN, 0};
      const int ready = poll(&entry, 1, 100);
      if (ready < 0 && errno != EINTR) {
        systemError = errno;
        return Got::kFailed;
      }
      if (InterruptRequested()) return Got::kInterrupted;
      if (ready <= 0) continue;
    }
    const ssize_t n = read(fHandle->fd, buffer, size);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Got::kBytes;
    }
    if (n == 0) return Got::kEnd;
    if (errno == EINTR || errno == EAGAIN) {
      if (InterruptRequested()) return Got::kInterrupted;
      continue;
    }
    systemError = errno;
    return Got::kFailed;
  }
}

}  // namespace tvx::platform
