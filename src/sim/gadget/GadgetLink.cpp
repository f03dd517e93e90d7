#include "sim/gadget/GadgetLink.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"
#include "platform/hidraw/UniqueFd.h"
#include "sim/Protocol.h"
#include "sim/posix/PollUntil.h"

namespace tvx::sim::gadget {

namespace {

using platform::hidraw::UniqueFd;

class GadgetLink final : public Link {
 public:
  GadgetLink(UsbGadget& gadget, UniqueFd fd) : gadget_(gadget), fd_(std::move(fd)) {}

  ~GadgetLink() override {
    fd_.Reset();
    gadget_.Unbind();
  }

  // The host is the kernel's own stack, in another process.
  std::unique_ptr<platform::HidPipe> OpenHostEnd(platform::HidCaps, StringReader) override {
    return nullptr;
  }

  void Wait(platform::Event& wake, bool takeRequest,
            std::optional<Clock::time_point> until) override {
    pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {takeRequest ? fd_.Get() : -1, POLLIN, 0}};
    PollUntil(fds, 2, until);
  }

  // f_hid hands over one output report per read, without the identifier byte.
  bool Receive(Bytes& report, Clock::time_point&) override {
    report.resize(proto::kReportSize * 2);
    const ssize_t n = ::read(fd_.Get(), report.data(), report.size());
    if (n <= 0) return false;
    report.resize(static_cast<size_t>(n));
    return true;
  }

  // One input report at a time: f_hid refuses the next until the host has taken the last.
  SendResult Send(std::span<const uint8_t> report) override {
    if (::write(fd_.Get(), report.data(), report.size()) >= 0) return SendResult::kSent;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? SendResult::kFull
                                                                     : SendResult::kGone;
  }

  // Writable again once the last report's transfer has completed.
  bool HostTookAll() override {
    pollfd fd{fd_.Get(), POLLOUT, 0};
    if (::poll(&fd, 1, 0) < 0) return true;
    return (fd.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }

 private:
  UsbGadget& gadget_;
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<Link> AttachGadget(UsbGadget& gadget, const UsbIdentity& identity,
                                   std::string& error) {
  std::filesystem::path node;
  if (!gadget.Bind(identity, node, error)) return nullptr;
  UniqueFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    error = node.string() + ": " + platform::SystemErrorText(errno);
    gadget.Unbind();
    return nullptr;
  }
  return std::make_unique<GadgetLink>(gadget, std::move(fd));
}

}  // namespace tvx::sim::gadget
