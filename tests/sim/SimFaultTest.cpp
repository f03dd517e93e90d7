// Faults, timing and a station kept in a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/Protocol.h"
#include "sim/SimHost.h"

namespace tvx::sim {
namespace {

namespace fs = std::filesystem;

// Leaves the header at its default, for faults that no particular request sets off, such as
// kNoComeback and kNoAccess here.
Fault Untriggered(FaultKind kind, uint32_t value = 0) {
  Fault f;
  f.kind = kind;
  f.value = value;
  return f;
}

// Ties the fault to the request with this header. What value means depends on the kind:
// milliseconds for kDelay, the payload size left for kWrongLength, the bytes reported as written
// for kShortWrite.
Fault At(FaultKind kind, uint8_t header, uint32_t value = 0) {
  Fault f = Untriggered(kind, value);
  f.header = header;
  return f;
}

class SimFaultTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    // Registered before any test restarts the station, so that WaitForArrival can count its
    // return.
    WatchArrivals();
    ASSERT_TRUE(host.Open(bus->Path(0)));
  }
  SimHost host;
};

TEST_F(SimFaultTest, AnswersAreDroppedDelayedCorruptedOrCutOnce) {
  // 54 is the whole identification: 10 bytes of mode, validity and two versions, then 18 and 26
  // bytes of UTF-16 text. For kCorrupt the value counts from the start of the frame, so 2 skips
  // the length and header bytes and inverts payload[0].
  struct Case {
    Fault fault;
    bool answered;
    size_t size;
    uint8_t firstByte;
  } cases[] = {
      {At(FaultKind::kDrop, proto::kIdentify), false, 0, 0},
      {At(FaultKind::kDelay, proto::kIdentify, 120), true, 54, proto::kModeApplication},
      {At(FaultKind::kCorrupt, proto::kIdentify, 2), true, 54,
       static_cast<uint8_t>(~proto::kModeApplication)},
      {At(FaultKind::kWrongLength, proto::kIdentify, 5), true, 5, proto::kModeApplication},
  };
  for (const auto& c : cases) {
    bus->Faults(0).Add(c.fault);
    // The bus adds up imposed delays over its lifetime, so only the difference belongs to this
    // request.
    const double imposedBefore = bus->ImposedDelayMs();
    // The dropped answer uses up the whole 500 ms; the delayed one needs the limit to stay well
    // above its 120 ms.
    const auto faulty = host.Ask(proto::kIdentify, {}, -1, 500);
    EXPECT_EQ(faulty.has_value(), c.answered) << int(c.fault.kind);
    if (faulty) {
      EXPECT_EQ(faulty->payload.size(), c.size);
      EXPECT_EQ(faulty->payload[0], c.firstByte);
    }
    if (c.fault.kind == FaultKind::kDelay) {
      EXPECT_GE(bus->ImposedDelayMs() - imposedBefore, 120);
    }
    // Once only: the next identification is whole again.
    const auto whole = host.Ask(proto::kIdentify);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->payload.size(), 54u);
  }
}

TEST_F(SimFaultTest, ARefusedResetKeepsTheStationWhereItIs) {
  bus->Faults(0).Add(At(FaultKind::kRefuse, proto::kReset));
  // An accepted reset answers 1 and takes the station off the bus. Here the answer is 0, and
  // kClearCode must not have cleared the application's validity either.
  EXPECT_EQ(host.Ask(proto::kReset, {proto::kClearCode})->payload, Bytes{0});
  EXPECT_TRUE(bus->Present(0));
  EXPECT_EQ(host.Ask(proto::kIdentify)->payload[1], 1);  // still valid
}

TEST_F(SimFaultTest, BootloaderFaultsShowInItsAnswersAndItsFlash) {
  Fault flip;
  flip.kind = FaultKind::kFlipBit;
  flip.address = 0x40008100;  // the info block's first byte, 'T'
  flip.value = 0;
  flip.header = proto::kSectorInfo;
  // All four faults are armed together, and each waits for its own header, so the requests below
  // decide when it strikes.
  bus->Faults(0).Add(flip);
  bus->Faults(0).Add(At(FaultKind::kShortWrite, proto::kWriteMemory, 3));
  bus->Faults(0).Add(At(FaultKind::kRefuse, proto::kSectorErase));
  bus->Faults(0).Add(At(FaultKind::kRefuse, proto::kFinishProgramming));

  // Taken before the reset: a count read afterwards might already include the return, and the wait
  // would then be for an arrival that never comes.
  const int seen = Arrivals();
  ASSERT_TRUE(host.Ask(proto::kReset, {proto::kClearCode}));
  WaitForArrival(seen);
  host.usb.Close();
  ASSERT_TRUE(host.Open(bus->Path(0)));

  // Sent to set off the bit flip. Bit 0 turns 'T' (0x54) into 'U' (0x55), which the read below
  // finds.
  ASSERT_TRUE(host.Ask(proto::kSectorInfo, {1}));
  // Count and address go low byte first: 4 bytes from 0x40008100.
  const Bytes readInfo = {4, 0, 0x00, 0x81, 0x00, 0x40};
  EXPECT_EQ(host.Ask(proto::kReadMemory, readInfo)->payload, (Bytes{'U', 'V', 'X', 'F'}));
  EXPECT_EQ(host.Ask(proto::kSectorErase, {2})->payload, Bytes{3});  // another index
  Bytes write = {10, 0, 0x00, 0x90, 0x00, 0x40};
  write.resize(proto::kWriteRequestSize, 0);
  // The second answer byte is the number of bytes written: 3, although 10 were asked for.
  EXPECT_EQ(host.Ask(proto::kWriteMemory, write)->payload, (Bytes{1, 3}));
  EXPECT_EQ(host.Ask(proto::kFinishProgramming)->payload, Bytes{0});
}

TEST_F(SimFaultTest, AStationThatVanishesOrDoesNotComeBackStaysAway) {
  Fault vanish;
  vanish.kind = FaultKind::kVanish;
  // Counts exchanges: the first identification is still answered, the second one makes the station
  // vanish.
  vanish.exchange = 2;
  bus->Faults(0).Add(vanish);
  EXPECT_TRUE(host.Ask(proto::kIdentify));
  EXPECT_FALSE(host.Ask(proto::kIdentify, {}, -1, 200));
  WaitForPresence(0, false);
  // Leaves time for a mistaken return to show before presence is checked again.
  platform::Sleep(50);
  EXPECT_FALSE(bus->Present(0));

  // Puts the station back by hand; the host's old connection ended with it, hence the close and
  // the new open.
  bus->Plug(0);
  WaitForPresence(0, true);
  host.usb.Close();
  ASSERT_TRUE(host.Open(bus->Path(0)));
  bus->Faults(0).Add(Untriggered(FaultKind::kNoComeback));
  // The reset itself is still acknowledged; the fault concerns what comes after the station has
  // left.
  ASSERT_TRUE(host.Ask(proto::kReset, {0}));
  WaitForPresence(0, false);
  platform::Sleep(50);
  EXPECT_FALSE(bus->Present(0));
}

TEST_F(SimFaultTest, ATriggeredNoComebackSparesTheResetsBeforeItsTrigger) {
  // Armed by the finish: the reset before it comes back, the one after it does not.
  Fault armed = At(FaultKind::kNoComeback, proto::kFinishProgramming);
  bus->Faults(0).Add(armed);
  const int seen = Arrivals();
  ASSERT_TRUE(host.Ask(proto::kReset, {proto::kClearCode}));
  WaitForArrival(seen);
  host.usb.Close();
  ASSERT_TRUE(host.Open(bus->Path(0)));
  // The station is in the bootloader now, which knows this command. The request counts as the
  // trigger, whatever its answer says.
  ASSERT_TRUE(host.Ask(proto::kFinishProgramming));
  ASSERT_TRUE(host.Ask(proto::kReset, {0}));
  WaitForPresence(0, false);
  platform::Sleep(50);
  EXPECT_FALSE(bus->Present(0));
}

TEST_F(SimFaultTest, ALateStationComesBackAfterItsTime) {
  bus->Faults(0).Add(Untriggered(FaultKind::kComebackAfter, 200));
  const double before = bus->ImposedDelayMs();
  const int seen = Arrivals();
  ASSERT_TRUE(host.Ask(proto::kReset, {0}));
  WaitForArrival(seen);
  EXPECT_GE(bus->ImposedDelayMs() - before, 200);
}

TEST(SimAccess, AStationWithoutAccessIsListedButCannotBeOpened) {
  SimOptions options;
  options.stations = 2;
  Fault noAccess = Untriggered(FaultKind::kNoAccess);
  // Faults number stations from 1, the bus from 0, so this one hits Path(0) and leaves Path(1)
  // open to use.
  noAccess.station = 1;
  options.faults = {noAccess};
  std::string error;
  const auto bus = SimBus::Create(options, error);
  ASSERT_TRUE(bus) << error;
  EXPECT_EQ(bus->Enumerate(platform::kHidInterfaceGuid).size(), 2u);
  // Refused every time, for every kind of access, in the words of the real back-end.
  for (const auto access : {platform::PipeAccess::kControl, platform::PipeAccess::kRead,
                            platform::PipeAccess::kWrite}) {
    std::string refused;
    EXPECT_EQ(bus->Open(bus->Path(0), access, refused), nullptr);
    EXPECT_EQ(refused, platform::NoAccessText(bus->Path(0)));
  }
  std::string other;
  EXPECT_NE(bus->Open(bus->Path(1), platform::PipeAccess::kControl, other), nullptr) << other;
}

TEST(SimTiming, TheUsbProfileImposesFramesAndEraseTime) {
  SimOptions options;
  options.timing = TimingProfile::Usb();
  const InstalledBus installed = InstallBus(options);
  SimBus* bus = installed.bus;
  ASSERT_TRUE(bus);
  // Sector erase is a bootloader command. Setting the mode directly gets there without a restart.
  bus->WithState(0, [](StationState& s) { s.inBootloader = true; });
  SimHost host;
  ASSERT_TRUE(host.Open(bus->Path(0)));
  ASSERT_TRUE(host.Ask(proto::kIdentify));
  // Taken at the next frame, answered at the one after.
  EXPECT_GE(bus->ImposedDelayMs(), 1.0);
  const double before = bus->ImposedDelayMs();
  ASSERT_TRUE(host.Ask(proto::kSectorErase, {9}));  // 32 KiB
  EXPECT_GE(bus->ImposedDelayMs() - before, 160.0);
}

TEST(SimState, AStationKeptInAFolderContinuesWhereItStopped) {
  const fs::path dir = fs::temp_directory_path() / ("tvx-sim-state-" + std::to_string(getpid()));
  fs::remove_all(dir);
  SimOptions options;
  options.stateDir = dir;
  options.stations = 2;
  // With each byte 0x42, the one-byte channelCount must appear in station.json as 66, wherever in
  // the record it lies.
  const Bytes settings(16, 0x42);
  {
    // The inner scope takes the bus down before the files are examined and a second bus opens the
    // same folder.
    const InstalledBus installed = InstallBus(options);
    SimBus* bus = installed.bus;
    ASSERT_TRUE(bus);
    SimHost host;
    ASSERT_TRUE(host.Open(bus->Path(1)));
    ASSERT_TRUE(host.Send(proto::kWriteSettings, settings));
    // The write gets no answer. An answer to this later read shows that the station has dealt with
    // the write before the bus goes.
    ASSERT_TRUE(host.Ask(proto::kReadSettings));
    EXPECT_EQ(bus->StoreError(), "");
  }
  EXPECT_TRUE(fs::exists(dir / "0000012A" / "station.json"));
  ASSERT_TRUE(fs::exists(dir / "0000012B" / "flash.bin"));
  std::stringstream text;
  text << std::ifstream(dir / "0000012B" / "station.json").rdbuf();
  EXPECT_NE(text.str().find("\"channelCount\": 66"), std::string::npos);
  {
    const InstalledBus installed = InstallBus(options);
    SimBus* bus = installed.bus;
    ASSERT_TRUE(bus);
    SimHost host;
    ASSERT_TRUE(host.Open(bus->Path(1)));
    EXPECT_EQ(host.usb.SerialNumberStr(), "0000012B");
    EXPECT_EQ(host.Ask(proto::kReadSettings)->payload, settings);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvx::sim
