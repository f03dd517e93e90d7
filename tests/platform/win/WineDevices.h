#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/win/WinHidBackend.h"

namespace tvx::platform::win::testing {

// The HID devices wine provides on its own: a mouse and a keyboard of one vendor. Neither
// sends reports without a display, and neither has output reports.
inline constexpr uint16_t kWineVendor = 0x845e;
inline constexpr uint16_t kWineMouse = 0x0001;
inline constexpr uint16_t kWineKeyboard = 0x0002;

// Runs against wine's devices, and skips where they are not there.
class WineDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interfaces = backend->Enumerate(kHidInterfaceGuid);
    const HidInterfaceInfo* foundMouse = Find(kWineMouse);
    const HidInterfaceInfo* foundKeyboard = Find(kWineKeyboard);
    if (foundMouse == nullptr || foundKeyboard == nullptr) {
      GTEST_SKIP() << "wine's virtual HID mouse and keyboard (vendor 845e) are not there";
    }
    mouse = *foundMouse;
    keyboard = *foundKeyboard;
  }

  const HidInterfaceInfo* Find(uint16_t productId) const {
    for (const HidInterfaceInfo& info : interfaces) {
      if (info.vendorId == kWineVendor && info.productId == productId) return &info;
    }
    return nullptr;
  }

  std::unique_ptr<HidBackend> backend = CreateWinHidBackend();
  std::vector<HidInterfaceInfo> interfaces;
  HidInterfaceInfo mouse;
  HidInterfaceInfo keyboard;
};

}  // namespace tvx::platform::win::testing
