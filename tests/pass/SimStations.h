#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace tvx::pass {

// Simulated stations, plus one matching path first that cannot be opened when asked for.
class BackendWithADeadPath final : public platform::HidBackend {
 public:
  static constexpr char kDeadPath[] = "hid#vid_16d0&pid_0b47#usb-9-9:1.0";

  // leavesWhenOpened: the path is gone from the list once somebody tried to open it, like a
  // station unplugged between the search and its opening.
  explicit BackendWithADeadPath(std::unique_ptr<sim::SimBus> bus, bool leavesWhenOpened = false)
      : bus_(std::move(bus)), leavesWhenOpened_(leavesWhenOpened) {}
  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override {
    auto list = bus_->Enumerate(guid);
    if (!(leavesWhenOpened_ && triedToOpen_.load()))
      list.insert(list.begin(), {kDeadPath, 0x16D0, 0x0B47});
    return list;
  }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override {
    if (path == kDeadPath) triedToOpen_.store(true);
    return bus_->Open(path, access, error);
  }
  std::optional<platform::HidHold> Hold(const std::string& path, std::string& error) override {
    return bus_->Hold(path, error);
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

 private:
  std::unique_ptr<sim::SimBus> bus_;
  const bool leavesWhenOpened_;
  std::atomic<bool> triedToOpen_{false};
};

// Simulated stations as the back-end, with the dead path first when asked; the bus before goes
// first. Returns the bus, which scoped owns.
inline sim::SimBus* InstallStations(std::unique_ptr<testing::ScopedHidBackend>& scoped,
                                    const sim::SimOptions& options, bool deadPath = false,
                                    bool deadPathLeaves = false) {
  scoped.reset();
  std::string error;
  auto created = sim::SimBus::Create(options, error);
  EXPECT_TRUE(created) << error;
  sim::SimBus* bus = created.get();
  if (deadPath) {
    scoped = std::make_unique<testing::ScopedHidBackend>(
        std::make_unique<BackendWithADeadPath>(std::move(created), deadPathLeaves));
  } else {
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(created));
  }
  return bus;
}

// The station's firmware version, 0 while it holds none that is valid.
inline uint32_t FirmwareOf(sim::SimBus* bus, int station) {
  uint32_t version = 0;
  bus->WithState(station,
                 [&](sim::StationState& s) { version = s.firmwareValid ? s.firmwareVersion : 0; });
  return version;
}

}  // namespace tvx::pass
