/*
 * Replaces the HID backend with a list of scripted devices held in memory. Add and Remove change
 * the list under mutex_ and can post a notice, while Enumerate and Open read it as the host would.
 * ScopedHidBackend installs a backend for its lifetime, and PeerThread plays the device's side by
 * passing received requests to a responder and sending back its answers.
 */
#include "support/ScriptedBackend.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "platform/DeviceNotifier.h"

namespace tvx::testing {

namespace {

// Ignores case; the four-iterator form of equal makes paths of different length unequal. The casts
// matter because tolower is undefined for negative char values.
bool SamePath(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::shared_ptr<ScriptedDevice> ScriptedBackend::Add(ScriptedDeviceConfig config, bool notify) {
  auto device = std::make_shared<ScriptedDevice>(std::move(config));
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(device);
  }
  // Posted after the lock is released and the device is listed, so a listener that enumerates at
  // once can take mutex_ and find it.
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
    // Matches the exact spelling, unlike Open; an unknown path returns without a notice.
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const auto& d) { return d->Config().path == path; });
    if (it == devices_.end()) return;
    removed = *it;
    devices_.erase(it);
  }
  // The device is off the list before it is unplugged, so a new Open cannot find it any more.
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
      // There is no break, so of several matching devices the one added last wins.
      if (SamePath(d->Config().path, path)) device = d;
    }
  }
  if (!device) {
    error = "Gerät nicht gefunden: " + path;
    return nullptr;
  }
  device->CountOpen();
  const ScriptedDeviceConfig& config = device->Config();
  // Captures a copy of the configuration, so the callback does not depend on the device's
  // lifetime.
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
  return device->OpenHostPipe(strings);
}

ScopedHidBackend::ScopedHidBackend(std::unique_ptr<platform::HidBackend> backend)
    : previous_(platform::InstallHidBackend(std::move(backend))) {}

// Nested scopes must end in reverse order, because each puts back the backend it found.
ScopedHidBackend::~ScopedHidBackend() {
  platform::InstallHidBackend(std::move(previous_));
}

PeerThread::PeerThread(std::shared_ptr<ScriptedDevice> device, Responder responder)
    : device_(std::move(device)), responder_(std::move(responder)) {
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const auto request = device_->Receive(20);
      if (!request) {
        // Checked only when no request came, so an idle but plugged device keeps the loop going
        // and stop_ is read again.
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
  // Waits for a responder call in progress; the thread uses this object's members, so it must end
  // before they are destroyed.
  thread_.join();
}

// Drops the first byte: a request of 00 41 42 is answered with 41 42, and a request of one byte
// with one empty report.
std::vector<Report> Echo(const Report& request) {
  if (request.empty()) return {};
  return {Report(request.begin() + 1, request.end())};
}

}  // namespace tvx::testing
