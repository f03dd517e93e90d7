/*
 * Wraps a simulated bus as the HID backend and adds one path to its list that stands for a station
 * seen but not usable. Enumeration and opening go to the bus.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/SimBus.h"

namespace tvx::app {

// Simulated stations, plus one matching path first that cannot be opened when asked for.
class BackendWithADeadPath final : public platform::HidBackend {
 public:
  static constexpr char kDeadPath[] = "hid#vid_16d0&pid_0b47#usb-9-9:1.0";

  explicit BackendWithADeadPath(std::unique_ptr<sim::SimBus> bus) : bus_(std::move(bus)) {}
  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override {
    auto list = bus_->Enumerate(guid);
    // The entry goes first, so a search meets the failure before any working station.
    list.insert(list.begin(), {kDeadPath, 0x16D0, 0x0B47});
    return list;
  }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override {
    // The dead path is passed on too; the bus supplies the error text.
    return bus_->Open(path, access, error);
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

 private:
  std::unique_ptr<sim::SimBus> bus_;
};

}  // namespace tvx::app
