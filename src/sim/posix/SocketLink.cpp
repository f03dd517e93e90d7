#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hidraw/FdHidPipe.h"
#include "sim/Link.h"
#include "sim/posix/PollUntil.h"

namespace tvx::sim {

namespace {

// A SOCK_SEQPACKET socketpair: the host's end is served by the same report I/O code as a
// hidraw node, and behaves as hidraw does for a device without numbered reports.
class SocketLink final : public Link {
 public:
  SocketLink() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    host_ = fds[0];
    device_ = fds[1];
    // The kernel notes when the host sent each report: its frame counts from then, not from
    // whenever the station's thread got to it.
    const int on = 1;
    setsockopt(device_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }

  // The host's open pipes keep their duplicates: they read end of file from now on.
  ~SocketLink() override {
    if (device_ >= 0) close(device_);
    if (host_ >= 0) close(host_);
  }

  bool Valid() const { return device_ >= 0; }

  std::unique_ptr<platform::HidPipe> OpenHostEnd(platform::HidCaps caps,
                                                 StringReader strings) override {
    platform::hidraw::UniqueFd fd(fcntl(host_, F_DUPFD_CLOEXEC, 0));
    if (!fd.Valid()) return nullptr;
    return std::make_unique<platform::hidraw::FdHidPipe>(std::move(fd), caps, false,
                                                         std::move(strings));
  }

  void Wait(platform::Event& wake, bool takeRequest,
            std::optional<Clock::time_point> until) override {
    pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {takeRequest ? device_ : -1, POLLIN, 0}};
    PollUntil(fds, 2, until);
  }

  bool Receive(Bytes& report, Clock::time_point& sent) override {
    report.resize(65536);
    iovec part{report.data(), report.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(device_, &message, MSG_DONTWAIT);
    if (n <= 0) return false;
    report.resize(static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      // The stamp is wall-clock time; carry it over to the steady clock.
      const auto wallNow = std::chrono::system_clock::now();
      const auto steadyNow = Clock::now();
      const auto wallSent = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
      const auto age = wallNow - wallSent;
      if (age >= std::chrono::system_clock::duration::zero() && age < std::chrono::seconds(1)) {
        sent = std::min(sent, steadyNow - std::chrono::duration_cast<Clock::duration>(age));
      }
    }
    return true;
  }

  SendResult Send(std::span<const uint8_t> report) override {
    if (send(device_, report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
      return SendResult::kSent;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::kFull : SendResult::kGone;
  }

  bool HostTookAll() override {
    int unread = 0;
    return ioctl(device_, SIOCOUTQ, &unread) != 0 || unread == 0;
  }

 private:
  int host_ = -1;
  int device_ = -1;
};

}  // namespace

std::unique_ptr<Link> CreateSystemLink() {
  auto link = std::make_unique<SocketLink>();
  if (!link->Valid()) return nullptr;
  return link;
}

void PrepareStationThread() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace tvx::sim
