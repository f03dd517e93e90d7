// The station model against the simulated station, through the real transport.
#include <gtest/gtest.h>

#include <memory>

#include "device/Device.h"
#include "device/SimDeviceTest.h"
#include "device/StationSteps.h"
#include "platform/DeviceNotifier.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {
namespace {

class DeviceSimTest : public SimDeviceTest {
 protected:
  // Resets the station into its bootloader and follows it through its restart, as the update
  // pass does.
  void EnterBootloader() {
    usb.OnArrival.Set([this](platform::TObject* s) { device->OnArrival(s); });
    usb.OnConnected.Set([this](platform::TObject* s) { device->OnConnected(s); });
    std::string error;
    ASSERT_TRUE(device->Reset(true, error)) << error;
    EXPECT_EQ(device->Mode(), dmUnknown);
    for (int i = 0; i < 5000 && device->Mode() != dmBootLoader; ++i)
      platform::Sleep(1);
    ASSERT_EQ(device->Mode(), dmBootLoader);
    usb.OnArrival.Clear();
    usb.OnConnected.Clear();
  }
};

TEST_F(DeviceSimTest, AResetStationComesBackInItsBootloaderWithItsSectors) {
  // No sector before the bootloader is asked: no position holds one.
  ASSERT_EQ(device->Count(), 0);
  for (const int index : {-1, 0, 1})
    EXPECT_EQ(device->Items(index), nullptr) << index;
  device->Update(false);
  EXPECT_EQ(device->Mode(), dmProgram);
  EXPECT_EQ(device->FirmwareVersion(), 0x0108u);
  EXPECT_EQ(device->Manufacturer(), "Travonix");
  EnterBootloader();
  EXPECT_FALSE(device->FirmwareValid());
  EXPECT_EQ(usb.ProductStr(), "Travonix-BootLoader");
  ASSERT_EQ(device->Count(), 12);  // sectors 1 to 11, then the EEPROM
  EXPECT_EQ(device->Items(0)->Number(), 8u);
  EXPECT_EQ(device->Items(10)->Number(), 18u);
  EXPECT_TRUE(device->Items(11)->IsEEProm());
  for (const int index : {-1, 12, 13})
    EXPECT_EQ(device->Items(index), nullptr) << index;
  EXPECT_EQ(device->GetFlashBase(), 0x40008000u);
  EXPECT_EQ(device->GetTotalSize(), 8u * 0x1000 + 3u * 0x8000 + 0x1000);
}

TEST_F(DeviceSimTest, EraseErasesOnlyTheFlashSectorsThatNeedIt) {
  EnterBootloader();
  // The image ends inside sector 17: sector 18 is erased already.
  EXPECT_TRUE(device->Items(10)->Erased());
  EXPECT_FALSE(device->Items(0)->Erased());
  const uint32_t before = bus->Exchanges(0);
  std::string error;
  ASSERT_TRUE(device->Erase(error)) << error;
  // Ten erases, each with its record read anew, and one identification at the end.
  EXPECT_EQ(bus->Exchanges(0) - before, 10u * 2 + 1);
  for (int i = 0; i < 11; ++i)
    EXPECT_TRUE(device->Items(i)->Erased()) << i;
  EXPECT_FALSE(device->Items(11)->Erased());  // the EEPROM keeps its records

  // What is written reads back; a write without erase only clears bits.
  TSector* first = device->Items(0);
  const uint8_t data[] = {0x12, 0x34, 0xF0};
  EXPECT_EQ(first->WriteData(data, 0x40008000, 3), 3);
  const uint8_t again[] = {0xFF, 0xFF, 0x0F};
  EXPECT_EQ(first->WriteData(again, 0x40008000, 3), 3);
  uint8_t read[3] = {};
  EXPECT_EQ(first->ReadData(read, 0x40008000, 3), 3);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 3), (std::vector<uint8_t>{0x12, 0x34, 0x00}));
}

TEST_F(DeviceSimTest, FinishAndStartBringTheStationBackIntoItsApplication) {
  EnterBootloader();
  std::string error;
  // The image in flash still carries its info block: finishing accepts it.
  EXPECT_TRUE(device->FinishProgram(error)) << error;
  device->Update(true);
  EXPECT_TRUE(device->FirmwareValid());
  usb.OnArrival.Set([this](platform::TObject* s) { device->OnArrival(s); });
  usb.OnConnected.Set([this](platform::TObject* s) { device->OnConnected(s); });
  ASSERT_TRUE(device->Start(error)) << error;
  for (int i = 0; i < 5000 && device->Mode() != dmProgram; ++i)
    platform::Sleep(1);
  // Cleared slots: the handler that may still be running has ended.
  usb.OnArrival.Clear();
  usb.OnConnected.Clear();
  EXPECT_EQ(device->Mode(), dmProgram);
  EXPECT_EQ(device->Count(), 0);
}

TEST_F(DeviceSimTest, TheTunnelReachesAWirelessHandheld) {
  uint8_t mac[2] = {};
  uint16_t size = 0;
  ASSERT_TRUE(device->TransferWireless(0x0101, 0xF8, nullptr, 0, mac, 2, &size, 1000));
  EXPECT_EQ(size, 2);
  EXPECT_EQ(mac[0] | mac[1] << 8, 0x1A01);
  EXPECT_FALSE(device->TransferWireless(0x0999, 0xF8, nullptr, 0, mac, 2, &size, 200));
}

// A restarting station is back on the bus only when the test plugs it in.
class StationArrivalTest : public SimDeviceTest {
 protected:
  StationArrivalTest() { options.timing.reenumerationMs = 10 * 60 * 1000; }
};

// The steps poll a restarting station every 20 rounds; its arrival notice has it opened in the
// round it came, not at the next poll.
TEST_F(StationArrivalTest, AStationBackInItsBootloaderIsOpenedOnItsArrival) {
  device->Update(false);
  ASSERT_EQ(device->Mode(), dmProgram);
  int rounds = 0;
  int pluggedIn = 0;
  TStepHooks hooks;
  hooks.Round = [&] {
    ++rounds;
    // Never in a round that polls anyway.
    if (pluggedIn != 0 || bus->Present(0) || rounds % 20 == 0) return;
    // The connection has seen the station go before it comes back.
    platform::DeviceNotifier::Instance().WaitIdle();
    bus->Plug(0);
    platform::DeviceNotifier::Instance().WaitIdle();
    pluggedIn = rounds;
  };
  TStationSteps steps(*device, TStepTiming{0, 100, true}, hooks);
  std::string error;
  ASSERT_TRUE(steps.EnterBootloader(error)) << error;
  EXPECT_NE(pluggedIn, 0);
  EXPECT_EQ(rounds, pluggedIn);
  EXPECT_EQ(device->Count(), 12);
}

}  // namespace
}  // namespace tvx::device
