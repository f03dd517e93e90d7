#pragma once

// A TDevice on one simulated station, through the real transport.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/Device.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {

class SimDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto created = sim::SimBus::Create(options, error);
    ASSERT_TRUE(created) << error;
    bus = created.get();
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(created));
    usb.SetVendorID(0x16D0);
    usb.SetProductID(0x0B47);
    usb.SetSyncDataReceived(false);
    int index = 0;
    std::string path;
    ASSERT_TRUE(usb.GetDeviceList(index, path));
    ASSERT_TRUE(usb.Open(path));
    device = std::make_unique<TDevice>(&usb, nullptr);
  }
  void TearDown() override {
    usb.OnArrival.Clear();
    usb.OnConnected.Clear();
    device.reset();
    usb.Close();
  }

  sim::SimOptions options;  // a fixture may change them before SetUp
  sim::SimBus* bus = nullptr;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  usb::THidUsb usb;
  std::unique_ptr<TDevice> device;
};

}  // namespace tvx::device
