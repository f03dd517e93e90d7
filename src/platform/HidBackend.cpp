#include "platform/HidBackend.h"

#include <mutex>
#include <utility>

#include "platform/DeviceNotifier.h"

namespace tvx::platform {

namespace {
std::mutex gMutex;
std::unique_ptr<HidBackend> gBackend;
}  // namespace

std::string InUseText() {
  return "Sie wird von einem anderen Programm benutzt.\n"
         "Warten Sie, bis es fertig ist, oder beenden Sie es, und versuchen Sie es dann erneut.";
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
  DeviceNotifier::Instance().RestartWatcher();
  return previous;
}

}  // namespace tvx::platform
