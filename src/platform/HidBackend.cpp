#include "platform/HidBackend.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <utility>

#include "platform/DeviceNotifier.h"
#include "platform/SystemError.h"

namespace tvx::platform {

namespace {
std::mutex gMutex;
std::unique_ptr<HidBackend> gBackend;
}  // namespace

std::string InUseText() {
  return "Sie wird von einem anderen Programm benutzt.\n"
         "Warten Sie, bis es fertig ist, oder beenden Sie es, und versuchen Sie es dann erneut.";
}

std::optional<HidHold> HoldOf(const std::function<PathLock()>& lockPath, std::string& error) {
  try {
    PathLock held = lockPath();
    if (held.refused) {
      error = InUseText();
      return std::nullopt;
    }
    return HidHold(std::move(held.lock));
  } catch (const std::bad_alloc&) {
    error = "Gerät kann nicht geöffnet werden: " + SystemErrorText(ENOMEM);
  }
  return std::nullopt;
}

HidBackend& Hid() {
  std::lock_guard lock(gMutex);
  if (!gBackend) gBackend = CreateSystemHidBackend();
  return *gBackend;
}

std::unique_ptr<HidBackend> InstallHidBackend(std::unique_ptr<HidBackend> backend) {
  std::unique_ptr<HidBackend> previous;
  {
    std::lock_guard lock(gMutex);
    previous = std::exchange(gBackend, std::move(backend));
  }
  // Needs gMutex released, since with receivers registered it calls Hid, which locks it again.
  // previous stays alive while the old watcher is stopped.
  DeviceNotifier::Instance().RestartWatcher();
  return previous;
}

}  // namespace tvx::platform
