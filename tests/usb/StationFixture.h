#pragma once

#include <gtest/gtest.h>

#include <memory>
#ifdef __linux__
#include <chrono>
#include <filesystem>
#include <thread>
#endif
#include <string>

#include "platform/DeviceNotifier.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::usb {

inline constexpr char kStationPath[] = "hid#vid_16d0&pid_0b47#usb-1-1:1.0";

#ifdef __linux__
// How many threads ("/proc/self/task") or open descriptors ("/proc/self/fd") the process has.
inline int ProcEntries(const char* folder) {
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(folder);
       it != std::filesystem::directory_iterator(); ++it)
    ++count;
  return count;
}

// The thread count, given up to 2 s to come to expected: a joined thread may still be listed
// for a moment while the system finishes its end.
inline int ThreadsSettlingOn(int expected) {
  int count = ProcEntries("/proc/self/task");
  for (int i = 0; i < 200 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ProcEntries("/proc/self/task");
  }
  return count;
}
#endif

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
