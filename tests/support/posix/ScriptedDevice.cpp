/*
 * Both ends of a device live in one process: each host pipe works on a duplicate of the one host
 * descriptor, so pipes opened for reading and for writing share the same queues. Unplugging shuts
 * the device end down, and both descriptors stay open until the destructor closes them.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/hidraw/FdHidPipe.h"
#include "support/ScriptedBackend.h"

namespace tvx::testing {

ScriptedDevice::ScriptedDevice(ScriptedDeviceConfig config) : config_(std::move(config)) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  hostFd_ = fds[0];
  deviceFd_.store(fds[1]);
}

ScriptedDevice::~ScriptedDevice() {
  close(hostFd_);
  close(deviceFd_.load());
}

std::optional<Report> ScriptedDevice::Receive(int timeoutMs) {
  pollfd fd{deviceFd_.load(), POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0 || (fd.revents & POLLIN) == 0) return std::nullopt;
  Report report(65536);
  // One packet is one report, so a single call returns it whole; it does not wait, in case another
  // reader took the packet after the poll.
  const ssize_t n = recv(fd.fd, report.data(), report.size(), MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  report.resize(static_cast<size_t>(n));
  return report;
}

bool ScriptedDevice::Send(std::span<const uint8_t> report) {
  return send(deviceFd_.load(), report.data(), report.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(report.size());
}

std::unique_ptr<platform::HidPipe> ScriptedDevice::OpenHostPipe(StringReader strings) {
  return std::make_unique<platform::hidraw::FdHidPipe>(
      platform::hidraw::UniqueFd(fcntl(hostFd_, F_DUPFD_CLOEXEC, 0)), config_.caps,
      config_.numberedReports, std::move(strings),
      config_.ops != nullptr ? *config_.ops : platform::hidraw::SystemFdOps());
}

void ScriptedDevice::Unplug() {
  // Shut down rather than closed: the number must not be reused while a peer thread polls it.
  shutdown(deviceFd_.load(), SHUT_RDWR);
}

bool ScriptedDevice::Plugged() const {
  // No events are asked for, since poll reports a hang-up regardless.
  pollfd fd{deviceFd_.load(), 0, 0};
  poll(&fd, 1, 0);
  return (fd.revents & POLLHUP) == 0;
}

}  // namespace tvx::testing
