// Writing images into a simulated station and reading them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "device/Device.h"
#include "device/HexText.h"
#include "device/ScriptedStation.h"
#include "device/StationProtocol.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/MinimumExchanges.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {
namespace {

constexpr uint32_t kBase = 0x40008000;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto created = sim::SimBus::Create(sim::SimOptions{}, error);
    ASSERT_TRUE(created) << error;
    bus = created.get();
    bus->WithState(0, [](sim::StationState& s) {
      s.inBootloader = true;
      s.firmwareValid = false;
    });
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(created));
    usb.SetSyncDataReceived(false);
    ASSERT_TRUE(usb.Open(bus->Path(0)));
    device = std::make_unique<TDevice>(&usb, nullptr);
    device->Update(false);
    ASSERT_EQ(device->Count(), 12);
  }
  void TearDown() override {
    device.reset();
    usb.Close();
  }

  // An image with the info block of version 0x010A, some code in sector 16 and a few bytes
  // at the start of sector 18, which is erased already.
  static std::string Firmware() {
    std::vector<uint8_t> info = {'T', 'V', 'X', 'F', 0x0A, 0x01, 0, 0};
    std::vector<uint8_t> code(300);
    for (size_t i = 0; i < code.size(); ++i)
      code[i] = static_cast<uint8_t>(i * 7);
    code[100] = code[101] = code[102] = 0xFF;  // erased bytes inside the data
    return HexOf(0x40008100, info) + HexOf(0x40010003, code) + HexOf(0x40020000, {0xC0, 0xDE}) +
           ":00000001FF\r\n";
  }

  sim::SimBus* bus = nullptr;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
  usb::THidUsb usb;
  std::unique_ptr<TDevice> device;
};

TEST_F(DownloadTest, WritesWithTheFewestExchangesThenVerifies) {
  HexFile file(Firmware());
  std::string error;
  const auto image = device->BuildFirmware(file.Path(), nullptr, error);
  ASSERT_TRUE(image) << error;
  std::vector<std::pair<uint32_t, uint32_t>> sectors;
  std::vector<bool> erased;
  for (int i = 0; i < device->Count(); ++i) {
    sectors.emplace_back(device->Items(i)->Adress(), device->Items(i)->Size());
    erased.push_back(device->Items(i)->Erased());
  }
  ASSERT_TRUE(erased[10]);  // sector 18
  const testing::Expected expected = testing::MinimumExchanges(*image, kBase, sectors, erased);
  EXPECT_EQ(expected.erases, 2);  // sectors 8 and 16; 18 was erased

  std::vector<int> positions;
  device->RegisterEvents([&](platform::TObject*, int max, int position) {
    EXPECT_EQ(max, static_cast<int>(image->size()));
    positions.push_back(position);
  });
  const uint32_t before = bus->Exchanges(0);
  ASSERT_TRUE(device->DownloadFile(file.Path(), error)) << error;
  // Chunks, erases, the finish, then the identification and the scan of 12 sectors and one
  // that is not there.
  EXPECT_EQ(bus->Exchanges(0) - before,
            static_cast<uint32_t>(expected.chunks + 2 * expected.erases + 1 + 1 + 13));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_TRUE(device->FirmwareValid());
  EXPECT_EQ(device->FirmwareVersion(), 0x010Au);

  const uint32_t beforeVerify = bus->Exchanges(0);
  EXPECT_TRUE(device->VerifyFile(file.Path(), error)) << error;
  EXPECT_EQ(bus->Exchanges(0) - beforeVerify, static_cast<uint32_t>(expected.chunks));
}

TEST_F(DownloadTest, AFlippedBitIsFoundByTheVerification) {
  sim::Fault flip;
  flip.kind = sim::FaultKind::kFlipBit;
  flip.address = 0x40008104;
  flip.value = 0;
  flip.header = 0xFD;  // after the finish
  bus->Faults(0).Add(flip);
  HexFile file(Firmware());
  std::string error;
  ASSERT_TRUE(device->DownloadFile(file.Path(), error)) << error;
  EXPECT_FALSE(device->VerifyFile(file.Path(), error));
  EXPECT_EQ(error,
            "Unterschiedliche Daten in Sektor 8 (Adresse=0x40008104, Erwartet=0x0A, Gelesen=0x0B)");
}

TEST_F(DownloadTest, AStationThatWritesNothingEndsTheDownload) {
  sim::Fault none;
  none.kind = sim::FaultKind::kShortWrite;
  none.value = 0;
  none.header = 0xFB;
  bus->Faults(0).Add(none);
  HexFile file(Firmware());
  std::string error;
  const auto image = device->BuildFirmware(file.Path(), nullptr, error);
  ASSERT_TRUE(image) << error;
  // What the message held before follows the carriage return.
  error = "vorher";
  EXPECT_FALSE(device->DownloadEx(&*image, error));
  EXPECT_EQ(error, "Fehler beim Schreiben auf Sektor 8 (Adresse=0x40008100)\rvorher");
  EXPECT_EQ(device->Mode(), dmBootLoader);  // left in its bootloader, identified anew
}

TEST_F(DownloadTest, AStationThatWritesTwoBytesAtATimeStillGetsThere) {
  sim::Fault twoBytes;
  twoBytes.kind = sim::FaultKind::kShortWrite;
  twoBytes.value = 2;
  twoBytes.header = 0xFB;
  twoBytes.times = 0;
  bus->Faults(0).Add(twoBytes);
  HexFile file(HexOf(0x40008100, {'T', 'V', 'X', 'F', 0x0A, 0x01, 0, 0, 1, 2, 3}));
  std::string error;
  ASSERT_TRUE(device->DownloadFile(file.Path(), error)) << error;
  EXPECT_TRUE(device->VerifyFile(file.Path(), error)) << error;
}

TEST_F(DownloadTest, AStopComesBetweenSectorsNeverInsideOne) {
  HexFile file(Firmware());
  std::string error;
  const auto image = device->BuildFirmware(file.Path(), nullptr, error);
  ASSERT_TRUE(image) << error;
  // Asked as each sector is begun: go on with the first (8), stop before the second (16).
  int asked = 0;
  device->RegisterStopCheck([&] { return ++asked == 2; });
  EXPECT_FALSE(device->FlashChanged());
  EXPECT_FALSE(device->DownloadEx(&*image, error));
  EXPECT_EQ(error, "Der Vorgang wurde abgebrochen.");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(device->FlashChanged());
  // Sector 8 is whole, sector 16 was never begun, and nothing was finished.
  device->RegisterStopCheck(nullptr);
  EXPECT_FALSE(device->FirmwareValid());
  EXPECT_FALSE(device->VerifyEx(&*image, error));
  EXPECT_EQ(error.rfind("Unterschiedliche Daten in Sektor 16 (Adresse=0x40010003", 0), 0u) << error;

  // A verification stops before its next read.
  const uint32_t before = bus->Exchanges(0);
  device->RegisterStopCheck([] { return true; });
  EXPECT_FALSE(device->VerifyEx(&*image, error));
  EXPECT_EQ(error, "Der Vorgang wurde abgebrochen.");
  EXPECT_EQ(bus->Exchanges(0), before);
}

TEST_F(DownloadTest, NothingToWriteAndNoImage) {
  const TFirmwareImage erased(device->GetTotalSize(), 0xFF);
  std::string error;
  uint32_t before = bus->Exchanges(0);
  // The old application's info block is still there: the finish is accepted.
  EXPECT_TRUE(device->DownloadEx(&erased, error)) << error;
  EXPECT_EQ(bus->Exchanges(0) - before, 1u + 14u);
  before = bus->Exchanges(0);
  EXPECT_TRUE(device->VerifyEx(&erased, error));
  EXPECT_TRUE(device->VerifyEx(nullptr, error));
  EXPECT_EQ(bus->Exchanges(0), before);
  EXPECT_TRUE(device->DownloadEx(nullptr, error));
  EXPECT_EQ(bus->Exchanges(0) - before, 14u);  // only the refresh
}

// A file of the user's own promises every byte it names, 0xFF too.
TEST_F(DownloadTest, AFileWhoseEveryByteIsMeantIsWrittenAsItStands) {
  struct Case {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> data;
  } cases[] = {
      // Sector 9 holds code; no other byte of the file would have it erased.
      {"0xFF over a whole sector", 0x40009000, std::vector<uint8_t>(0x1000, 0xFF)},
      // The EEPROM takes each byte as it comes: the named ones, a 0xFF among them, and not the
      // bytes around them, which hold the station's records.
      {"into the EEPROM", 0x40028002, {0x11, 0xFF, 0x33, 0x44}},
  };
  const auto memory = [&] {
    sim::Bytes bytes;
    bus->WithState(0, [&](sim::StationState& s) { bytes = s.memory; });
    return bytes;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Bytes expected = memory();
    std::copy(c.data.begin(), c.data.end(), expected.begin() + (c.address - kBase));
    const std::string text = HexOf(c.address, c.data) + ":00000001FF\r\n";
    std::string error;
    TNamedBytes named;
    const auto image = device->BuildFirmware(std::string_view(text), error, &named);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(device->DownloadEx(&*image, error, &named)) << error;
    const sim::Bytes after = memory();
    ASSERT_EQ(after.size(), expected.size());
    const size_t differs = static_cast<size_t>(
        std::mismatch(after.begin(), after.end(), expected.begin()).first - after.begin());
    EXPECT_EQ(differs, after.size()) << "first difference at 0x" << std::hex << kBase + differs;
    EXPECT_TRUE(device->VerifyEx(&*image, error, &named)) << error;
  }
}

TEST_F(DownloadTest, EveryNamedByteIsCompared) {
  // 0xFF over sector 10, which holds code.
  const std::string text =
      HexOf(0x4000A000, std::vector<uint8_t>(0x1000, 0xFF)) + ":00000001FF\r\n";
  std::string error;
  TNamedBytes named;
  const auto image = device->BuildFirmware(std::string_view(text), error, &named);
  ASSERT_TRUE(image) << error;
  // Without the names a 0xFF is nothing to compare, as for the carried firmware.
  EXPECT_TRUE(device->VerifyEx(&*image, error)) << error;
  EXPECT_FALSE(device->VerifyEx(&*image, error, &named));
  EXPECT_EQ(error.rfind("Unterschiedliche Daten in Sektor 10 (Adresse=0x4000A", 0), 0u) << error;
  EXPECT_NE(error.find("Erwartet=0xFF"), std::string::npos) << error;
}

// Sector maps the simulator does not have: a gap in the window, and sizes past 64 MiB.
class OddSectorMapTest : public ScriptedDeviceTest {
 protected:
  void Map(std::map<uint8_t, Bytes> sectors) {
    station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(1, 0, 0x100, 0x108))});
    station.On(hSectorInfo, [sectors](const Bytes& p) {
      const auto it = sectors.find(p.at(0));
      return std::vector<Bytes>{
          Frame(hSectorInfo, it != sectors.end() ? it->second : SectorRecord(p[0], 0, 0, 0, 0))};
    });
    station.On(hSectorErase,
               [](const Bytes& p) { return std::vector<Bytes>{Frame(hSectorErase, p)}; });
    station.On(hWriteData, [](const Bytes& p) {
      return std::vector<Bytes>{Frame(hWriteData, {1, p.at(0)})};
    });
    device->Update(false);
  }
};

TEST_F(OddSectorMapTest, DataWhereNoSectorIsFailsTheDownload) {
  constexpr uint8_t kAll = sfReadable | sfWriteable | sfEraseable | sfValid;
  Map({{1, SectorRecord(1, kAll, 8, 0x40008000, 0x1000)},
       {2, SectorRecord(2, kAll, 9, 0x4000A000, 0x1000)}});
  ASSERT_EQ(device->Count(), 2);
  HexFile file(HexOf(0x40009000, {1, 2, 3, 4}));
  std::string error;
  EXPECT_FALSE(device->DownloadFile(file.Path(), error));
  EXPECT_EQ(error, "Ein unbekannter Sektor kann nicht beschrieben werden");
  EXPECT_FALSE(device->VerifyFile(file.Path(), error));
  EXPECT_EQ(error, "Ein unbekannter Sektor kann nicht gelesen werden");
}

TEST_F(OddSectorMapTest, AWindowPast64MiBIsNotBuilt) {
  constexpr uint8_t kAll = sfReadable | sfWriteable | sfEraseable | sfValid;
  Map({{1, SectorRecord(1, kAll, 1, 0x00000000, 0x80000000)},
       {2, SectorRecord(2, kAll, 2, 0x80000000, 0x80000000)}});
  ASSERT_EQ(device->Count(), 2);
  HexFile file(HexOf(0x00001000, {1}));
  std::string error;
  EXPECT_FALSE(device->BuildFirmware(file.Path(), nullptr, error));
  EXPECT_EQ(error, "Die Sektoren der Station ergeben einen Speicherbereich von mehr als 64 MiB!");
  EXPECT_FALSE(device->DownloadFile(file.Path(), error));
}

}  // namespace
}  // namespace tvx::device
