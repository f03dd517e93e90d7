// A simulated station seen from the host through the real transport: what it answers, and how
// it leaves and rejoins the bus when it restarts.
#include <gtest/gtest.h>

#include <atomic>

#include "sim/Protocol.h"
#include "sim/SimHost.h"

namespace tvx::sim {
namespace {

using proto::Header;

// What a flash sector allows. The EEPROM, sector 255, lacks kEraseable.
constexpr uint8_t kFlashFlags = proto::kReadable | proto::kWriteable | proto::kEraseable;

// Low byte first with a two-byte terminator, so "Travonix" becomes 18 bytes. The high byte is set
// to 0, which holds for plain ASCII text.
Bytes Utf16(const std::string& text) {
  Bytes out;
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The count takes two bytes, the second one 0, and the address follows low byte first: 2 bytes
// from 0x40008010 become 02 00 10 80 00 40.
Bytes ReadRequest(uint8_t count, uint32_t address) {
  Bytes r{count, 0};
  const Bytes a = U32(address);
  r.insert(r.end(), a.begin(), a.end());
  return r;
}

// The request has a fixed size. The count carries the true length, so the zeros added at the end
// are padding and not data to be written.
Bytes WriteRequest(uint32_t address, const Bytes& data) {
  Bytes r = ReadRequest(static_cast<uint8_t>(data.size()), address);
  r.insert(r.end(), data.begin(), data.end());
  r.resize(proto::kWriteRequestSize, 0);
  return r;
}

class SimStationTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    WatchArrivals();
    ASSERT_TRUE(host.Open(bus->Path(0)));
  }

  // Restarts the station with this reset byte and waits until it is back and open again.
  void Restart(uint8_t code) {
    // Read before the reset goes out, otherwise a quick return might already be counted and the
    // wait would never end well.
    const int seen = Arrivals();
    const auto ack = host.Ask(proto::kReset, {code});
    ASSERT_TRUE(ack);
    // 1 means accepted. This answer comes before the station leaves the bus.
    EXPECT_EQ(ack->payload, Bytes{1});
    Reopen(seen);
  }

  // The station went off the bus: wait until it is back, then open it again.
  void Reopen(int seenArrivals) {
    WaitForArrival(seenArrivals);
    // The handle belongs to the connection that ended with the restart, so it is closed before the
    // path is opened again.
    host.usb.Close();
    ASSERT_TRUE(host.Open(bus->Path(0)));
  }

  // This reset also marks the application as not valid. kStartApplication is then refused until
  // kFinishProgramming has found a good info block.
  void EnterBootloader() { Restart(proto::kClearCode); }

  SimHost host;
};

// A real station answers however busy the host's processors are. A simulated one must not wait
// for its own thread either: an instant station's answer is there when the host's write returns,
// and one due later is there when the host reads at that time.
TEST(SimStationPipe, AnswersDoNotWaitForTheStationsThread) {
  // A read timeout of 0 leaves no time to wait, so an instant station's answer must already be
  // queued. With USB frames the answer falls due later, and the read may wait for it.
  const struct {
    const char* what;
    bool inMemory;
    TimingProfile timing;
    uint32_t readTimeoutMs;
  } cases[] = {
      {"instant, system link", false, TimingProfile::Instant(), 0},
      {"instant, in memory", true, TimingProfile::Instant(), 0},
      {"usb frames, system link", false, TimingProfile::Usb(), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimOptions options;
    options.inMemory = c.inMemory;
    options.timing = c.timing;
    std::string error;
    auto bus = SimBus::Create(options, error);
    ASSERT_TRUE(bus) << error;
    // Talks to the pipe directly, without the transport that SimHost uses, so that the timeout
    // given here is the one that applies.
    auto pipe = bus->Open(bus->Path(0), platform::PipeAccess::kWrite, error);
    ASSERT_TRUE(pipe) << error;
    platform::Event cancel;
    // An answer that depended on thread timing could be there by luck once; twenty rounds make
    // that unlikely.
    for (int round = 0; round < 20; ++round) {
      // Byte 0 is the report ID, and the 64-byte frame starts at byte 1: length 2, then the
      // header. The answer has the same layout, hence answer[2] below.
      Bytes request(65, 0);
      request[1] = 2;
      request[2] = proto::kIdentify;
      ASSERT_EQ(pipe->WriteReport(request, 1000, cancel).status, platform::IoStatus::kOk);
      Bytes answer(65, 0);
      const auto got = pipe->ReadReport(answer, c.readTimeoutMs, cancel);
      ASSERT_EQ(got.status, platform::IoStatus::kOk) << "round " << round;
      EXPECT_EQ(answer[2], proto::kIdentify);
    }
  }
}

TEST_F(SimStationTest, IdentifiesItsApplicationAndItsUsbStrings) {
  const auto answer = host.Ask(proto::kIdentify);
  ASSERT_TRUE(answer);
  // Mode and validity, then two versions of four bytes each, low byte first. The second one is the
  // firmware's, 0x0108.
  Bytes expected = {proto::kModeApplication, 1, 0x00, 0x01, 0, 0, 0x08, 0x01, 0, 0};
  const Bytes texts[] = {Utf16("Travonix"), Utf16("TVX Zentrale")};
  for (const Bytes& t : texts)
    expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(answer->payload, expected);
  EXPECT_EQ(host.usb.ProductStr(), "Travonix");
  EXPECT_EQ(host.usb.SerialNumberStr(), "0000012A");
  EXPECT_EQ(host.usb.ManufacturerStr(), "Travonix");
}

TEST_F(SimStationTest, AResetDropsOffTheBusAndComesBackOnTheSamePath) {
  std::atomic<int> arrivals{0};
  std::atomic<int> removals{0};
  host.usb.OnArrival.Set([&](platform::TObject*) { ++arrivals; });
  host.usb.OnRemoval.Set([&](platform::TObject*) { ++removals; });
  struct Case {
    uint8_t code;
    uint8_t mode;
    uint8_t valid;
    const char* product;
  } cases[] = {
      {0, proto::kModeApplication, 1, "Travonix"},
      {proto::kClearCode, proto::kModeBootloader, 0, "Travonix-BootLoader"},
      {0, proto::kModeBootloader, 0, "Travonix-BootLoader"},  // nothing valid to start
  };
  const std::string path = bus->Path(0);
  int round = 0;
  // The rows build on each other: the third finds no valid application because the second one
  // cleared it.
  for (const auto& c : cases) {
    ++round;
    Restart(c.code);
    EXPECT_EQ(host.usb.DeviceName(), path);
    const auto id = host.Ask(proto::kIdentify);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->payload[0], c.mode) << round;
    EXPECT_EQ(id->payload[1], c.valid) << round;
    EXPECT_EQ(host.usb.ProductStr(), c.product);
    // One arrival and one removal for each restart. Closing and reopening the handle in Reopen
    // must not add to either.
    EXPECT_EQ(arrivals.load(), round);
    EXPECT_EQ(removals.load(), round);
  }
  // The handlers refer to this test's local counters, while host belongs to the fixture and
  // outlives them.
  host.usb.OnArrival.Clear();
  host.usb.OnRemoval.Clear();
}

TEST_F(SimStationTest, DescribesItsSectors) {
  EnterBootloader();
  struct Case {
    uint8_t index;
    Bytes record;  // empty: not valid
  };
  // Builds the 14-byte answer: index, flags, then number, address and size with four bytes each,
  // low byte first.
  auto record = [](uint8_t index, uint8_t flags, uint32_t number, uint32_t address, uint32_t size) {
    Bytes r{index, flags};
    for (uint32_t v : {number, address, size}) {
      const Bytes b = U32(v);
      r.insert(r.end(), b.begin(), b.end());
    }
    return r;
  };
  // Sectors 1 and 8 bound the 4 KiB sectors from 0x40008000 on, and 9 is the first of 32 KiB.
  // Sector 11 ends at 0x40028000, where the EEPROM begins.
  const Case cases[] = {
      {1, record(1, kFlashFlags | proto::kValid, 8, 0x40008000, 0x1000)},
      {8, record(8, kFlashFlags | proto::kValid, 15, 0x4000F000, 0x1000)},
      {9, record(9, kFlashFlags | proto::kValid, 16, 0x40010000, 0x8000)},
      // Beyond the application's image: nothing but erased flash.
      {11, record(11, kFlashFlags | proto::kErased | proto::kValid, 18, 0x40020000, 0x8000)},
      {12, {}},
      {255,
       record(255, proto::kReadable | proto::kWriteable | proto::kValid, 0, 0x40028000, 0x1000)},
  };
  for (const auto& c : cases) {
    const auto answer = host.Ask(proto::kSectorInfo, {c.index});
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->payload.size(), 14u);
    if (c.record.empty()) {
      // For an unknown index the kValid bit alone counts; the remaining bytes are left open.
      EXPECT_EQ(answer->payload[1] & proto::kValid, 0) << int(c.index);
    } else {
      EXPECT_EQ(answer->payload, c.record) << int(c.index);
    }
  }
}

TEST_F(SimStationTest, FlashBehavesLikeNorFlashAndTheEepromDoesNot) {
  EnterBootloader();
  auto read = [&](uint32_t address, uint8_t count) {
    const auto answer = host.Ask(proto::kReadMemory, ReadRequest(count, address));
    // A refused read answers with an empty payload. The marker bytes keep a missing answer from
    // passing for that.
    return answer ? answer->payload : Bytes{0xDE, 0xAD};
  };
  // Yields the number of bytes the station reports as written, 0 for a refusal, or -1 when there
  // is no proper answer.
  auto write = [&](uint32_t address, const Bytes& data) -> int {
    const auto answer = host.Ask(proto::kWriteMemory, WriteRequest(address, data));
    return answer && answer->payload.size() == 2 ? answer->payload[1] : -1;
  };

  EXPECT_EQ(host.Ask(proto::kSectorErase, {1})->payload, Bytes{1});
  EXPECT_EQ(read(0x40008000, 54), Bytes(54, 0xFF));
  EXPECT_EQ(host.Ask(proto::kSectorInfo, {1})->payload[1] & proto::kErased, proto::kErased);

  EXPECT_EQ(write(0x40008010, {0x0F, 0x3C}), 2);
  EXPECT_EQ(read(0x40008010, 2), (Bytes{0x0F, 0x3C}));
  // Without an erase, bits can only be cleared.
  EXPECT_EQ(write(0x40008010, {0xF0, 0xFF}), 2);
  // Old and new bits are ANDed: 0x0F & 0xF0 = 0x00 and 0x3C & 0xFF = 0x3C. The write above still
  // reports both bytes.
  EXPECT_EQ(read(0x40008010, 2), (Bytes{0x00, 0x3C}));
  EXPECT_EQ(write(0x40028100, {0x12}), 1);
  EXPECT_EQ(write(0x40028100, {0x34}), 1);
  // Going from 0x12 to 0x34 sets bits that were clear, which flash would not allow without an
  // erase.
  EXPECT_EQ(read(0x40028100, 1), Bytes{0x34});

  // The EEPROM cannot be erased; nothing crosses a sector's end; counts stay within 1..54.
  EXPECT_EQ(host.Ask(proto::kSectorErase, {255})->payload, Bytes{0});
  EXPECT_EQ(host.Ask(proto::kSectorErase, {77})->payload, Bytes{0});
  // Three bytes from 0x40008FFE would reach 0x40009000, the first byte of the next sector. The
  // write is refused as a whole and not cut short.
  EXPECT_EQ(write(0x40008FFE, {1, 2, 3}), 0);
  // This address lies below the first sector.
  EXPECT_EQ(write(0x40000000, {1}), 0);
  EXPECT_EQ(read(0x40008FFE, 3), Bytes{});
  EXPECT_EQ(read(0x40008000, 55), Bytes{});
}

TEST_F(SimStationTest, FinishingChecksTheInfoBlockAndStartRunsWhatIsValid) {
  EnterBootloader();
  // Entering the bootloader has cleared the application's validity, so there is nothing to start.
  EXPECT_EQ(host.Ask(proto::kStartApplication)->payload, Bytes{0});
  // The info block at 0x40008100 lies in sector 1, so this erase removes it and finishing must
  // fail.
  EXPECT_EQ(host.Ask(proto::kSectorErase, {1})->payload, Bytes{1});
  EXPECT_EQ(host.Ask(proto::kFinishProgramming)->payload, Bytes{0});

  Bytes info = {'T', 'V', 'X', 'F'};
  // Differs from the factory's 0x0108, so the version read back below can come from nowhere but
  // this block.
  const Bytes version = U32(0x010A);
  info.insert(info.end(), version.begin(), version.end());
  EXPECT_EQ(host.Ask(proto::kWriteMemory, WriteRequest(0x40008100, info))->payload[1], 8);
  EXPECT_EQ(host.Ask(proto::kFinishProgramming)->payload, Bytes{1});
  const auto id = host.Ask(proto::kIdentify);
  EXPECT_EQ(id->payload[1], 1);
  EXPECT_EQ(Le32(id->payload, 6), 0x010Au);

  const int seen = Arrivals();
  const auto started = host.Ask(proto::kStartApplication);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->payload, Bytes{1});
  Reopen(seen);
  EXPECT_EQ(host.Ask(proto::kIdentify)->payload[0], proto::kModeApplication);
}

TEST_F(SimStationTest, EachModeAnswersOnlyItsOwnCommands) {
  // The application knows no sector commands, the bootloader no service commands.
  EXPECT_FALSE(host.Ask(proto::kSectorInfo, {1}, -1, 100));
  // An answer right after the silence shows that the station was running and ignored the foreign
  // command.
  EXPECT_TRUE(host.Ask(proto::kReadSerialNumber));
  EnterBootloader();
  EXPECT_FALSE(host.Ask(proto::kReadSerialNumber, {}, -1, 100));
  EXPECT_TRUE(host.Ask(proto::kSectorInfo, {1}));
  // Malformed requests get no answer either.
  EXPECT_FALSE(host.Ask(proto::kSectorInfo, {1, 2}, -1, 100));
  // A reset needs its code byte; without one it must neither be answered nor carried out.
  EXPECT_FALSE(host.Ask(proto::kReset, {}, -1, 100));
}

}  // namespace
}  // namespace tvx::sim
