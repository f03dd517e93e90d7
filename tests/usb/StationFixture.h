#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/DeviceNotifier.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::usb {

inline constexpr char kStationPath[] = "hid#vid_16d0&pid_0b47#usb-1-1:1.0";

// A scripted back-end with one station on it, and a component set up as the update pass sets up
// its own.
class StationFixture : public ::testing::Test {
 protected:
  StationFixture() {
    auto scripted = std::make_unique<testing::ScriptedBackend>();
    backend = scripted.get();
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(scripted));
    station = backend->Add({});
  }

  static std::unique_ptr<THidUsb> NewComponent() {
    auto usb = std::make_unique<THidUsb>();
    usb->SetVendorID(0x16D0);
    usb->SetProductID(0x0B47);
    usb->SetSyncDataReceived(false);
    return usb;
  }

  void WaitForNotices() { platform::DeviceNotifier::Instance().WaitIdle(); }

  testing::ScriptedBackend* backend = nullptr;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  std::shared_ptr<testing::ScriptedDevice> station;
};

}  // namespace tvx::usb
