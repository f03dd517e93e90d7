#include "platform/hidraw/HidrawBackend.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Deadline.h"
#include "platform/SharedLocks.h"
#include "platform/SystemError.h"
#include "platform/Tick.h"
#include "platform/hidraw/FdHidPipe.h"
#include "platform/hidraw/HotplugMonitor.h"
#include "platform/hidraw/ReportDescriptor.h"
#include "platform/hidraw/SysfsHid.h"
#include "platform/hidraw/UniqueFd.h"
#include "platform/posix/FileLock.h"

namespace tvx::platform::hidraw {

namespace {

namespace fs = std::filesystem;

// Pause between two tries at a node with no access yet; the default limit of 1000 ms leaves room
// for about 20 pauses.
constexpr uint32_t kAccessPollMs = 50;

int AccessFlags(PipeAccess access) {
  switch (access) {
    case PipeAccess::kRead:
      return O_RDONLY;
    case PipeAccess::kWrite:
      return O_WRONLY;
    case PipeAccess::kControl:
      break;
  }
  return O_RDWR;
}

std::optional<ReportDescriptorInfo> ReadDescriptorInfo(int fd, const fs::path& hidDir,
                                                       const HidrawConfig& config) {
  const auto ioctl = [&](unsigned long request, void* argument) {
    return config.ioctl ? config.ioctl(fd, request, argument) : ::ioctl(fd, request, argument);
  };
  std::vector<uint8_t> bytes;
  const std::optional<std::string> file =
      ReadSmallFile(hidDir / "report_descriptor", HID_MAX_DESCRIPTOR_SIZE);
  if (file && !file->empty()) {
    bytes.assign(file->begin(), file->end());
  } else {
    // sysfs without the attribute: ask the node itself.
    int size = 0;
    if (ioctl(HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
      hidraw_report_descriptor descriptor{};
      descriptor.size = static_cast<uint32_t>(size);
      if (ioctl(HIDIOCGRDESC, &descriptor) == 0) {
        bytes.assign(descriptor.value, descriptor.value + size);
      }
    }
  }
  if (bytes.empty()) return std::nullopt;
  return ParseReportDescriptor(bytes);
}

// The lock file's name for a path: paths compare without regard to case, and nothing in the
// name may lead out of the folder.
std::string LockFileName(const std::string& path) {
  std::string name = "tvx-bootloader-";
  for (const char c : path) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                      lower == '.' || lower == '_' || lower == ':' || lower == '-' ||
                      lower == '#' || lower == '&';
    name += keep ? lower : '_';
  }
  return name + ".lock";
}

class HidrawBackend final : public HidBackend {
 public:
  explicit HidrawBackend(HidrawConfig config) : config_(std::move(config)) {
    if (!config_.asker) config_.asker = ThisProcess;
    if (!config_.nameOf) config_.nameOf = SystemName;
  }

  std::vector<HidInterfaceInfo> Enumerate(const TGUID& interfaceClass) override {
    std::vector<HidInterfaceInfo> interfaces;
    if (interfaceClass != kHidInterfaceGuid) return interfaces;
    try {
      for (HidrawEntry& entry : ScanHidraw(config_.sysfsRoot)) {
        interfaces.push_back({std::move(entry.path), entry.vendorId, entry.productId});
      }
    } catch (const std::exception&) {
      // A scan that fails halfway gives an empty list, not a partial one.
      interfaces.clear();
    }
    return interfaces;
  }

  std::unique_ptr<HidPipe> Open(const std::string& path, PipeAccess access,
                                std::string& error) override {
    // The handler for std::exception must stay last, as it would also catch the two types named
    // before it.
    try {
      return OpenNow(path, access, error);
    } catch (const std::system_error& exception) {  // std::filesystem's errors too
      error = "Gerät kann nicht geöffnet werden: " + SystemErrorText(exception.code());
    } catch (const std::bad_alloc&) {
      error = "Gerät kann nicht geöffnet werden: " + SystemErrorText(ENOMEM);
    } catch (const std::exception&) {
      // Only the standard library throws here, and its texts are English.
      error = "Gerät kann nicht geöffnet werden: unerwarteter Fehler";
    }
    return nullptr;
  }

  std::optional<HidHold> Hold(const std::string& path, std::string& error) override {
    return HoldOf([&] { return LockPath(path); }, error);
  }

  std::unique_ptr<HotplugWatcher> CreateWatcher() override {
    return std::make_unique<HidrawWatcher>(config_.sysfsRoot);
  }

 private:
  // The path's lock file, shared by every hold and pipe of this back-end on the path.
  PathLock LockPath(const std::string& path) {
    const fs::path file = fs::path(config_.lockRoot) / LockFileName(path);
    PathLock result;
    result.lock = paths_.Share(file.string(), [&]() -> std::shared_ptr<const void> {
      const posix::LockAttempt attempt = posix::TryLockPath(file, true);
      result.refused = attempt.status == posix::LockAttempt::Status::kHeld;
      return attempt.lock;
    });
    return result;
  }

  // The open node itself, shared by every pipe of this back-end on it: another program's
  // open of the same node may succeed, its lock does not.
  PathLock LockNode(int fd) {
    PathLock result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return result;
    const std::pair<uint64_t, uint64_t> key{status.st_dev, status.st_ino};
    result.lock = nodes_.Share(key, [&]() -> std::shared_ptr<const void> {
      const posix::LockAttempt attempt = posix::TryLockFd(fd);
      result.refused = attempt.status == posix::LockAttempt::Status::kHeld;
      return attempt.lock;
    });
    return result;
  }

  std::string OpenErrorText(int error, const std::string& devnode, const HidrawEntry& entry) {
    if (error == EACCES || error == EPERM) {
      const RefusedNode refused{config_.systemRoot, devnode,
                                fs::path(config_.sysfsRoot) / "class" / "hidraw" / entry.node};
      return NoAccessAdvice(refused, config_.asker(), config_.nameOf);
    }
    if (error == EBUSY) return InUseText();
    return "Gerät " + devnode + " kann nicht geöffnet werden: " + SystemErrorText(error);
  }

  std::unique_ptr<HidPipe> OpenNow(const std::string& path, PipeAccess access, std::string& error) {
    // The node behind a path changes whenever the device re-enumerates: look it up anew.
    const std::vector<HidrawEntry> entries = ScanHidraw(config_.sysfsRoot);
    const auto entry = std::find_if(
        entries.begin(), entries.end(),
        [&](const HidrawEntry& candidate) { return EqualsIgnoringCase(candidate.path, path); });
    if (entry == entries.end()) {
      error = "Gerät nicht gefunden: " + path;
      return nullptr;
    }
    // Before the node is opened: a station that another program holds is not touched.
    PathLock held = LockPath(entry->path);
    if (held.refused) {
      error = InUseText();
      return nullptr;
    }

    const std::string devnode = (fs::path(config_.devRoot) / entry->node).string();
    const int flags = AccessFlags(access) | O_CLOEXEC | O_NONBLOCK;
    // Right after an arrival udev may still be granting access.
    const Deadline deadline(config_.accessRetryMs);
    int fd;
    int openError = 0;
    for (;;) {
      errno = 0;
      fd = config_.open ? config_.open(devnode.c_str(), flags) : ::open(devnode.c_str(), flags);
      if (fd >= 0) break;
      openError = errno;
      if (openError == EINTR) continue;
      if (openError != EACCES || deadline.Expired()) break;
      const int remaining = deadline.RemainingForPoll();
      Sleep(remaining < 0 ? kAccessPollMs
                          : std::min(kAccessPollMs, static_cast<uint32_t>(remaining)));
    }
    if (fd < 0) {
      error = OpenErrorText(openError, devnode, *entry);
      return nullptr;
    }
    UniqueFd owned(fd);
    PathLock node = LockNode(fd);
    if (node.refused) {
      error = InUseText();
      return nullptr;
    }

    const std::optional<ReportDescriptorInfo> info = ReadDescriptorInfo(fd, entry->hidDir, config_);
    std::optional<HidCaps> caps;
    if (info) caps = info->caps;
    // Read anew at every call, but only while this handle's device is there: when the station
    // re-enumerates into its loader, the kernel makes a new HID node and a new USB device
    // directory of the same name, whose strings belong to the new handle, not to this one.
    FdHidPipe::StringReader strings = [dir = entry->usbDeviceDir, hidDir = entry->hidDir](
                                          HidString which, std::string& text) {
      std::error_code ec;
      if (!fs::exists(hidDir, ec)) return false;
      return ReadUsbString(dir, which, text);
    };
    auto pipe = std::make_unique<FdHidPipe>(std::move(owned), caps, info && info->numberedReports,
                                            std::move(strings));
    pipe->KeepAlive({std::move(held.lock), std::move(node.lock)});
    return pipe;
  }

  HidrawConfig config_;
  SharedLocks<std::string> paths_;
  SharedLocks<std::pair<uint64_t, uint64_t>> nodes_;
};

}  // namespace

std::unique_ptr<HidBackend> CreateHidrawBackend(HidrawConfig config) {
  return std::make_unique<HidrawBackend>(std::move(config));
}

}  // namespace tvx::platform::hidraw

namespace tvx::platform {

std::unique_ptr<HidBackend> CreateSystemHidBackend() {
  return hidraw::CreateHidrawBackend(hidraw::HidrawConfig{});
}

}  // namespace tvx::platform
