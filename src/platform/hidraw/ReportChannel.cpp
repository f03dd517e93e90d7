#include "platform/hidraw/ReportChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Deadline.h"

namespace tvx::platform::hidraw {

namespace {

ssize_t SystemRead(int fd, void* buffer, size_t count) {
  return ::read(fd, buffer, count);
}

// A socket peer that has gone must not kill the process with SIGPIPE, and a full socket must
// not block the writer beyond its poll; hidraw nodes are no sockets and take a plain write.
ssize_t SystemWrite(int fd, const void* buffer, size_t count) {
  const ssize_t n = ::send(fd, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0 || errno != ENOTSOCK) return n;
  return ::write(fd, buffer, count);
}

const FdOps kSystemFdOps{SystemRead, SystemWrite};

bool IsRetry(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Errors that say the device is no longer there, as opposed to one failed transfer.
bool IsGone(int error) {
  return error == ENODEV || error == EIO || error == ESHUTDOWN || error == ECONNRESET ||
         error == EPIPE || error == EBADF || error == ENXIO;
}

}  // namespace

const FdOps& SystemFdOps() {
  return kSystemFdOps;
}

ReportChannel::ReportChannel(UniqueFd fd, bool numberedReports, const FdOps& ops, WritePath path)
    : fd_(std::move(fd)), numberedReports_(numberedReports), ops_(ops) {
  struct stat info {};
  direct_ = path == WritePath::kDirect ||
            (path == WritePath::kAuto && fstat(fd_.Get(), &info) == 0 && S_ISSOCK(info.st_mode));
}

ReportChannel::~ReportChannel() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  submitted_.notify_all();
  quitEvent_.Set();
  if (writer_.joinable()) writer_.join();
}

IoResult ReportChannel::WaitForCancel(uint32_t timeoutMs, Event& cancel) {
  if (WaitFor(cancel, timeoutMs)) return {IoStatus::kCancelled, 0};
  return {IoStatus::kTimedOut, 0};
}

// One read of a report that poll said is there. False when the read must be tried again.
bool ReportChannel::ReadOnce(std::span<uint8_t> buffer, IoResult& result) {
  std::span<uint8_t> target = numberedReports_ ? buffer : buffer.subspan(1);
  const ssize_t n = ops_.read(fd_.Get(), target.data(), target.size());
  if (n > 0) {
    if (!numberedReports_) buffer[0] = 0;
    result = {IoStatus::kOk, static_cast<uint32_t>(n) + (numberedReports_ ? 0u : 1u)};
    return true;
  }
  if (n < 0 && IsRetry(errno)) return false;
  // End of file (a socket peer that closed) or an error: nothing more will come.
  gone_.store(true);
  result = {IoStatus::kFailed, 0};
  return true;
}

IoResult ReportChannel::Read(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) {
  // A buffer without room for data behind the identifier can take no report.
  const size_t minimum = numberedReports_ ? 1 : 2;
  if (gone_.load() || buffer.size() < minimum) return WaitForCancel(timeoutMs, cancel);
  Deadline deadline(timeoutMs);
  pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {cancel.Fd(), POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, deadline.RemainingForPoll());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {IoStatus::kFailed, 0};
    }
    // A report that is there wins over the cancel signal.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      IoResult result;
      if (ReadOnce(buffer, result)) return result;
      if ((fds[0].revents & POLLIN) == 0) {
        // Hung up with nothing left to read.
        gone_.store(true);
        return {IoStatus::kFailed, 0};
      }
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
      gone_.store(true);
      return {IoStatus::kFailed, 0};
    }
    if ((fds[1].revents & POLLIN) != 0 && cancel.TryConsume()) return {IoStatus::kCancelled, 0};
    if (ready == 0 && deadline.Expired()) return {IoStatus::kTimedOut, 0};
  }
}

IoResult ReportChannel::WriteDirect(std::span<const uint8_t> report, uint32_t timeoutMs,
                                    Event& cancel) {
  Deadline deadline(timeoutMs);
  for (;;) {
    const ssize_t n = ops_.write(fd_.Get(), report.data(), report.size());
    if (n >= 0) return {IoStatus::kOk, static_cast<uint32_t>(n)};
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      if (IsGone(error)) gone_.store(true);
      return {IoStatus::kFailed, 0};
    }
    // No room: wait for it, but not beyond the time limit; the report is then given up whole.
    pollfd fds[2] = {{fd_.Get(), POLLOUT, 0}, {cancel.Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, deadline.RemainingForPoll());
    if (ready < 0 && errno != EINTR) return {IoStatus::kFailed, 0};
    if ((fds[1].revents & POLLIN) != 0 && cancel.TryConsume()) return {IoStatus::kCancelled, 0};
    if (ready == 0 || deadline.Expired()) return {IoStatus::kTimedOut, 0};
  }
}

IoResult ReportChannel::Write(std::span<const uint8_t> report, uint32_t timeoutMs, Event& cancel) {
  if (gone_.load()) return {IoStatus::kFailed, 0};
  if (direct_) return WriteDirect(report, timeoutMs, cancel);
  Deadline deadline(timeoutMs);
  auto wait = [&]() -> IoStatus {
    switch (WaitForEither(done_, cancel, static_cast<uint32_t>(deadline.RemainingForPoll()))) {
      case WaitResult::kFirst:
        return IoStatus::kOk;
      case WaitResult::kSecond:
        return IoStatus::kCancelled;
      case WaitResult::kTimeout:
        break;
    }
    return IoStatus::kTimedOut;
  };

  uint64_t ticket;
  {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
    // A report abandoned earlier may still be in the kernel; its time counts against ours.
    while (busy_) {
      lock.unlock();
      const IoStatus status = wait();
      if (status != IoStatus::kOk) return {status, 0};
      lock.lock();
    }
    if (gone_.load()) return {IoStatus::kFailed, 0};
    pending_.assign(report.begin(), report.end());
    busy_ = true;
    ticket = ++tickets_;
  }
  submitted_.notify_one();
  for (;;) {
    const IoStatus status = wait();
    if (status != IoStatus::kOk) return {status, 0};
    std::lock_guard lock(mutex_);
    if (completed_ >= ticket) return lastResult_;
  }
}

void ReportChannel::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    submitted_.wait(lock, [&] { return quit_ || (busy_ && completed_ < tickets_); });
    if (quit_) return;
    const std::vector<uint8_t> report = std::move(pending_);
    lock.unlock();
    const IoResult result = WriteNow(report);
    lock.lock();
    lastResult_ = result;
    completed_ = tickets_;
    busy_ = false;
    done_.Set();
  }
}

IoResult ReportChannel::WriteNow(const std::vector<uint8_t>& report) {
  for (;;) {
    const ssize_t n = ops_.write(fd_.Get(), report.data(), report.size());
    if (n >= 0) return {IoStatus::kOk, static_cast<uint32_t>(n)};
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A socket whose peer is not reading: wait for room, or for the channel to close.
      pollfd fds[2] = {{fd_.Get(), POLLOUT, 0}, {quitEvent_.Fd(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return {IoStatus::kFailed, 0};
      if ((fds[1].revents & POLLIN) != 0) return {IoStatus::kCancelled, 0};
      continue;
    }
    if (IsGone(error)) gone_.store(true);
    return {IoStatus::kFailed, 0};
  }
}

}  // namespace tvx::platform::hidraw
