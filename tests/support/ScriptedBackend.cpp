#include "support/ScriptedBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "platform/DeviceNotifier.h"
#include "platform/hidraw/FdHidPipe.h"

namespace tvx::testing {

namespace {

bool SamePath(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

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
  const ssize_t n = recv(fd.fd, report.data(), report.size(), MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  report.resize(static_cast<size_t>(n));
  return report;
}

bool ScriptedDevice::Send(std::span<const uint8_t> report) {
  return send(deviceFd_.load(), report.data(), report.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(report.size());
}

void ScriptedDevice::Unplug() {
  // Shut down rather than closed: the number must not be reused while a peer thread polls it.
  shutdown(deviceFd_.load(), SHUT_RDWR);
}

bool ScriptedDevice::Plugged() const {
  pollfd fd{deviceFd_.load(), 0, 0};
  poll(&fd, 1, 0);
  return (fd.revents & POLLHUP) == 0;
}

std::shared_ptr<ScriptedDevice> ScriptedBackend::Add(ScriptedDeviceConfig config, bool notify) {
  auto device = std::make_shared<ScriptedDevice>(std::move(config));
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
  }
  if (notify) {
    platform::DeviceNotifier::Instance().Post(
        {platform::DeviceNotice::Kind::kArrival, device->Config().path});
  }
  return device;
}

void ScriptedBackend::Remove(const std::string& path, bool notify) {
  std::shared_ptr<ScriptedDevice> removed;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const auto& d) { return d->Config().path == path; });
    if (it == devices_.end()) return;
    removed = *it;
    devices_.erase(it);
  }
  removed->Unplug();
  if (notify) {
    platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kRemoval, path});
  }
}

std::vector<platform::HidInterfaceInfo> ScriptedBackend::Enumerate(const platform::TGUID& guid) {
  std::vector<platform::HidInterfaceInfo> result;
  if (!(guid == platform::kHidInterfaceGuid)) return result;
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_)
    result.push_back({device->Config().path, 0, 0});
  return result;
}

std::unique_ptr<platform::HidPipe> ScriptedBackend::Open(const std::string& path,
                                                         platform::PipeAccess /*access*/,
                                                         std::string& error) {
  std::shared_ptr<ScriptedDevice> device;
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
      if (SamePath(d->Config().path, path)) device = d;
    }
  }
  if (!device) {
    error = "Gerät nicht gefunden: " + path;
    return nullptr;
  }
  device->CountOpen();
  const ScriptedDeviceConfig& config = device->Config();
  auto strings = [config](platform::HidString which, std::string& text) {
    switch (which) {
      case platform::HidString::kManufacturer:
        text = config.manufacturer;
        break;
      case platform::HidString::kProduct:
        text = config.product;
        break;
      case platform::HidString::kSerialNumber:
        text = config.serial;
        break;
    }
    return true;
  };
  return std::make_unique<platform::hidraw::FdHidPipe>(
      platform::hidraw::UniqueFd(fcntl(device->HostFd(), F_DUPFD_CLOEXEC, 0)), config.caps,
      config.numberedReports, strings,
      config.ops != nullptr ? *config.ops : platform::hidraw::SystemFdOps());
}

ScopedHidBackend::ScopedHidBackend(std::unique_ptr<platform::HidBackend> backend)
    : previous_(platform::InstallHidBackend(std::move(backend))) {}

ScopedHidBackend::~ScopedHidBackend() {
  platform::InstallHidBackend(std::move(previous_));
}

PeerThread::PeerThread(std::shared_ptr<ScriptedDevice> device, Responder responder)
    : device_(std::move(device)), responder_(std::move(responder)) {
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const auto request = device_->Receive(20);
      if (!request) {
        if (!device_->Plugged()) return;
        continue;
      }
      for (const Report& answer : responder_(*request))
        device_->Send(answer);
    }
  });
}

PeerThread::~PeerThread() {
  stop_.store(true);
  thread_.join();
}

std::vector<Report> Echo(const Report& request) {
  if (request.empty()) return {};
  return {Report(request.begin() + 1, request.end())};
}

}  // namespace tvx::testing
