#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/HidBackend.h"
#ifdef _WIN32
#include "platform/MemoryHid.h"
#else
#include "platform/hidraw/ReportChannel.h"
#endif

namespace tvx::testing {

using Report = std::vector<uint8_t>;

struct ScriptedDeviceConfig {
  std::string path = "hid#vid_16d0&pid_0b47#usb-1-1:1.0";
  std::optional<platform::HidCaps> caps = platform::HidCaps{65, 65, 0};
  bool numberedReports = false;
  std::string manufacturer = "Travonix";
  std::string product = "Travonix";
  std::string serial = "0000012A";
#ifndef _WIN32
  // FdOps of the host's pipes, to inject system-call errors.
  const platform::hidraw::FdOps* ops = nullptr;
#endif
};

// One device of the scripted back-end. On Linux the host reaches it through the real report I/O
// code over a SOCK_SEQPACKET socketpair, on Windows through a device in memory; the test plays
// the device on the other end, which behaves like hidraw for a device without numbered reports.
class ScriptedDevice {
 public:
  using StringReader = std::function<bool(platform::HidString which, std::string& text)>;

  explicit ScriptedDevice(ScriptedDeviceConfig config);
  ~ScriptedDevice();

  const ScriptedDeviceConfig& Config() const { return config_; }
  // What the host wrote, identifier byte first, exactly as written; nullopt after timeoutMs.
  std::optional<Report> Receive(int timeoutMs = 1000);
  // Sends one report to the host, without identifier byte.
  bool Send(std::span<const uint8_t> report);
  // The device end goes away: the host drains what is queued, then its transfers fail.
  void Unplug();
  bool Plugged() const;
  int OpenCount() const { return opens_.load(); }

  void CountOpen() { ++opens_; }
  // One more open handle of the host's.
  std::unique_ptr<platform::HidPipe> OpenHostPipe(StringReader strings);

#ifndef _WIN32
  int DeviceFd() const {
    return deviceFd_.load();
  }
  int HostFd() const {
    return hostFd_;
  }
#endif

 private:
  ScriptedDeviceConfig config_;
  std::atomic<int> opens_{0};
#ifdef _WIN32
  platform::MemoryHidDevice device_;
#else
  int hostFd_ = -1;
  std::atomic<int> deviceFd_{-1};
#endif
};

// A HID back-end whose devices the test adds, removes and plays.
class ScriptedBackend final : public platform::HidBackend {
 public:
  std::shared_ptr<ScriptedDevice> Add(ScriptedDeviceConfig config, bool notify = false);
  // Unplugs the device and forgets it; optionally posts the removal notice.
  void Remove(const std::string& path, bool notify = true);

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override;
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override;
  // The script plays to this program alone: nothing to hold.
  std::optional<platform::HidHold> Hold(const std::string&, std::string&) override {
    return platform::HidHold();
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedDevice>> devices_;
};

// Installs a back-end for the lifetime of the object and puts the previous one back.
class ScopedHidBackend {
 public:
  explicit ScopedHidBackend(std::unique_ptr<platform::HidBackend> backend);
  ~ScopedHidBackend();
  ScopedHidBackend(const ScopedHidBackend&) = delete;
  ScopedHidBackend& operator=(const ScopedHidBackend&) = delete;

 private:
  std::unique_ptr<platform::HidBackend> previous_;
};

// Plays a device on its own thread: every report the host writes goes to the responder, and
// what it returns is sent back.
class PeerThread {
 public:
  using Responder = std::function<std::vector<Report>(const Report& request)>;
  PeerThread(std::shared_ptr<ScriptedDevice> device, Responder responder);
  ~PeerThread();
  PeerThread(const PeerThread&) = delete;
  PeerThread& operator=(const PeerThread&) = delete;

 private:
  std::shared_ptr<ScriptedDevice> device_;
  Responder responder_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The report a device answers with when it echoes: what came after the identifier byte.
std::vector<Report> Echo(const Report& request);

}  // namespace tvx::testing
