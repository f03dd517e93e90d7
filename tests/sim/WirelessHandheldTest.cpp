/*
 * Checks the simulated wireless handheld by sending it raw command bytes and comparing both its
 * answer and the memory behind it. The fixture pairs a state object with a handheld built on it; a
 * request goes in through Call, while the tests read and edit the state directly, so both sides
 * must see the same flash, EEPROM and registers. An absent answer means the request was refused or
 * is silent by design, which differs from an answer holding no bytes. Small helpers assemble the
 * little-endian requests. Flash tests erase before writing wherever they expect the data back
 * unchanged, because a write can clear bits but not set them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sim/Protocol.h"
#include "sim/StationState.h"
#include "sim/WirelessHandheld.h"

namespace tvx::sim {
namespace {

using namespace proto;

// A sector holds 4096 / 256 = 16 pages, so a verify request is 4 address bytes, 16 XORs and 16
// sums: 36 bytes. That is why 35 and 37 bytes count as malformed below.
constexpr uint32_t kSector = 4096;
constexpr uint32_t kPage = 256;

Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Le16(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// Inner braces list byte values: {53} adds one byte of value 53, whereas Bytes(53, 0) adds 53 zero
// bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Layout is address (4), count (1), mode (1), then the data. The count is derived from the data
// here, so cases that need a wrong count build the request by hand with Cat.
Bytes PutRequest(uint32_t address, uint8_t mode, const Bytes& bytes) {
  return Cat({Le32(address), {static_cast<uint8_t>(bytes.size()), mode}, bytes});
}

// What the host sends to verify a sector: per page of 256 bytes, 0x55 XOR every byte and 0xAA
// plus every byte.
Bytes VerifyRequest(uint32_t address, std::span<const uint8_t> sector) {
  Bytes xors, sums;
  for (uint32_t page = 0; page < kSector / kPage; ++page) {
    // Both seeds restart on every page, so a difference in one page leaves the checks of the
    // others alone.
    uint8_t x = 0x55, s = 0xAA;
    for (uint32_t i = 0; i < kPage; ++i) {
      x ^= sector[page * kPage + i];
      s = static_cast<uint8_t>(s + sector[page * kPage + i]);
    }
    xors.push_back(x);
    sums.push_back(s);
  }
  return Cat({Le32(address), xors, sums});
}

class WirelessHandheldTest : public ::testing::Test {
 protected:
  // Returns nullopt when the handheld stays silent; comparing that with a byte string fails, so an
  // equality check also proves an answer came.
  std::optional<Bytes> Call(uint8_t command, const Bytes& data) {
    return handheld.Handle(command, data);
  }
  // Returns a copy, which lets a test keep it as a snapshot across later commands. The range is
  // not checked: address + length must stay within the flash.
  Bytes Flash(uint32_t address, uint32_t length) const {
    return Bytes(state.flash.begin() + address, state.flash.begin() + address + length);
  }

  // Must be declared before the handheld, since members are initialised in declaration order and
  // the handheld is constructed from this one. GoogleTest builds a new fixture for each test, so
  // changes don't leak between tests.
  WirelessHandheldState state = DefaultStation(0).wirelessHandhelds[0];
  WirelessHandheld handheld{state};
};

TEST_F(WirelessHandheldTest, AnswersCarryTheirFieldsLittleEndian) {
  // The default handheld: MAC 0x1A01, 256 KiB flash, resources at 0x20000, valid.
  struct Case {
    std::string name;
    uint8_t command;
    Bytes request;
    Bytes answer;
  };
  // The cases share one handheld and run in order. ReadMac has to precede WriteMac, which replaces
  // 0x1A01 with 0x1234, and the erase at 0x7123 hits sector 0x7000, away from the sectors the two
  // SectorEmpty cases query.
  const std::vector<Case> cases = {
      {"ReadMac", kHxpReadMacAddr, {}, {0x01, 0x1A}},
      {"GetInfo", kHxpblGetInfo, {}, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}},
      {"TestVersion",
       kHxpTestVersion,
       {},
       Cat({Le32(0x00010004), Le32(0x00010000), Le32(0x40000), Le32(0x20000), Le32(0xA1C3),
            Le16(0x0105)})},
      {"TestState", kHxpTestState, {}, Cat({Le16(512), Le16(3100), Le16(0), {0, 128, 200, 180}})},
      {"LockUi", kHxpblLockUi, {30}, {30}},
      {"TestMode", kHxpTestMode, {1, 0x0F}, {1, 0x0F}},
      {"TestSymbol", kHxpTestSymbol, {255, 1}, {255, 1}},
      {"TestSymbols", kHxpTestSymbols, {3, 0x7E}, {3, 0x7E}},
      {"BrightnessContrast", kHxpTestBrightnessContrast, {90, 35}, {90, 35}},
      {"WriteMac", kHxpWriteMacAddr, {0x34, 0x12}, {0x34, 0x12}},
      {"EraseSectorEchoesTheAddressAsSent", kHxpblEraseSector, Le32(0x7123), Le32(0x7123)},
      {"SectorEmptyOfRandomData", kHxpblSectorEmpty, Le32(0x1000), Cat({Le32(0x1000), {0}})},
      {"SectorEmptyOfErasedFlash", kHxpblSectorEmpty, Le32(0x3FFFF), Cat({Le32(0x3FFFF), {1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.command, c.request), std::optional(c.answer));
  }
}

TEST_F(WirelessHandheldTest, SettersKeepWhatTheyEcho) {
  // These assertions check just that an answer exists; its content is covered by the table in the
  // previous test.
  ASSERT_TRUE(Call(kHxpWriteMacAddr, {0x34, 0x12}));
  ASSERT_TRUE(Call(kHxpblLockUi, {30}));
  ASSERT_TRUE(Call(kHxpTestMode, {1, 0x0F}));
  ASSERT_TRUE(Call(kHxpTestSymbol, {255, 1}));
  ASSERT_TRUE(Call(kHxpTestSymbols, {3, 0x7E}));
  ASSERT_TRUE(Call(kHxpTestBrightnessContrast, {90, 35}));

  EXPECT_EQ(state.macAddress, 0x1234);
  EXPECT_EQ(Call(kHxpReadMacAddr, {}), (Bytes{0x34, 0x12}));
  EXPECT_EQ(state.uiLockTime, 30);
  EXPECT_TRUE(state.testMode);
  EXPECT_EQ(state.displayMask, 0x0F);
  // The first request byte is the index and the second the value, so 255 exercises the highest
  // index a byte can carry.
  EXPECT_EQ(state.symbols[255], 1);
  EXPECT_EQ(state.symbolGroups[3], 0x7E);
  EXPECT_EQ(state.brightness, 90);
  EXPECT_EQ(state.contrast, 35);

  // Switching off again shows that the flag follows the request rather than latching on.
  ASSERT_TRUE(Call(kHxpTestMode, {0, 0}));
  EXPECT_FALSE(state.testMode);
}

TEST_F(WirelessHandheldTest, MalformedRequestsGetNoAnswerAndChangeNothing) {
  const uint32_t end = 0x40000;  // the default flash size
  const Bytes four(4, 0xA5);
  struct Case {
    std::string name;
    uint8_t command;
    Bytes request;
  };
  // Many cases sit one step past a limit: 54 data bytes where 53 are accepted, or an EEPROM read
  // at 2001, where 2001 + 48 = 2049 exceeds 2048. The far-out addresses catch range checks that
  // wrap: 0xFFFFFFFF + 1 is 0 in 32 bits and would look in range.
  const std::vector<Case> cases = {
      {"UnknownCommand", 0x00, {}},
      {"UnknownTestCommand", 0xE8, {0, 0}},
      {"ReadMacWithData", kHxpReadMacAddr, {0}},
      {"WriteMacShort", kHxpWriteMacAddr, {1}},
      {"WriteMacLong", kHxpWriteMacAddr, {1, 2, 3}},
      {"GetInfoWithData", kHxpblGetInfo, {0}},
      {"EraseShort", kHxpblEraseSector, {0, 0x10, 0}},
      {"EraseAtEnd", kHxpblEraseSector, Le32(end)},
      {"EraseFarOut", kHxpblEraseSector, Le32(0xFFFFFFFF)},
      {"VerifyShort", kHxpblVerifySector, Bytes(35, 0)},
      {"VerifyLong", kHxpblVerifySector, Bytes(37, 0)},
      {"VerifyOutside", kHxpblVerifySector, Cat({Le32(end), Bytes(32, 0)})},
      {"SectorEmptyOutside", kHxpblSectorEmpty, Le32(0xFFFFF000)},
      {"SectorEmptyLong", kHxpblSectorEmpty, Bytes(5, 0)},
      {"PutHeaderOnly", kHxpblPutData, {0, 0, 0, 0, 0}},
      {"PutNothing", kHxpblPutData, PutRequest(0, 2, {})},
      {"PutTooMuch", kHxpblPutData, PutRequest(0, 2, Bytes(54, 0))},
      {"PutCountTooHigh", kHxpblPutData, Cat({Le32(0), {5, 2}, four})},
      {"PutCountTooLow", kHxpblPutData, Cat({Le32(0), {3, 2}, four})},
      {"PutMode1", kHxpblPutData, PutRequest(0, 1, four)},
      {"PutMode3", kHxpblPutData, PutRequest(0, 3, four)},
      {"PutOverPageVerify", kHxpblPutData, PutRequest(0x3FE, 2, four)},
      {"PutOverPageSilent", kHxpblPutData, PutRequest(0x3FE, 0, four)},
      {"PutPastEnd", kHxpblPutData, PutRequest(end, 2, four)},
      {"PutFarOut", kHxpblPutData, PutRequest(0xFFFFFFF0, 2, four)},
      {"GetShort", kHxpblGetData, Le32(0)},
      {"GetNothing", kHxpblGetData, Cat({Le32(0), {0}})},
      {"GetTooMuch", kHxpblGetData, Cat({Le32(0), {55}})},
      {"GetPastEnd", kHxpblGetData, Cat({Le32(end - 1), {2}})},
      {"GetFarOut", kHxpblGetData, Cat({Le32(0xFFFFFFFF), {1}})},
      {"LockUiEmpty", kHxpblLockUi, {}},
      {"ResetEmpty", kHxpblResetCpu, {}},
      {"ResetOtherCode", kHxpblResetCpu, {1}},
      {"ResetLong", kHxpblResetCpu, {kClearCode, 0}},
      {"TestModeShort", kHxpTestMode, {1}},
      {"TestVersionWithData", kHxpTestVersion, {0}},
      {"TestSymbolShort", kHxpTestSymbol, {1}},
      {"TestSymbolsLong", kHxpTestSymbols, {1, 2, 3}},
      {"ReadEepromShort", kHxpTestReadEeprom, {0}},
      {"ReadEepromPastEnd", kHxpTestReadEeprom, Le16(2048 - 47)},
      {"ReadEepromFarOut", kHxpTestReadEeprom, Le16(0xFFFF)},
      {"WriteEepromNoData", kHxpTestWriteEeprom, Le16(0)},
      {"WriteEepromTooMuch", kHxpTestWriteEeprom, Cat({Le16(0), Bytes(49, 0)})},
      {"WriteEepromPastEnd", kHxpTestWriteEeprom, Cat({Le16(2047), {0, 0}})},
      {"WriteEepromFarOut", kHxpTestWriteEeprom, Cat({Le16(0xFFFF), {0}})},
      {"TestStateWithData", kHxpTestState, {0}},
      {"BrightnessShort", kHxpTestBrightnessContrast, {1}},
  };
  // Taken once, before the loop, so damage done by one case also shows up in those after it.
  const WirelessHandheldState before = state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.command, c.request), std::nullopt);
    // Needed for PutOverPageSilent in particular: mode 0 gives no answer on success either, so the
    // contents must show that the write was refused.
    EXPECT_EQ(state.flash, before.flash);
    EXPECT_EQ(state.eeprom, before.eeprom);
    EXPECT_EQ(state.macAddress, before.macAddress);
    EXPECT_EQ(state.resets, 0u);
  }
}

TEST_F(WirelessHandheldTest, EraseClearsExactlyTheSectorHoldingTheAddress) {
  // Confirms the sector holds data beforehand; otherwise the erase check could pass without any
  // erase.
  ASSERT_EQ(Call(kHxpblSectorEmpty, Le32(0x2000)), Cat({Le32(0x2000), {0}}));
  const Bytes below = Flash(0x1000, kSector);
  const Bytes above = Flash(0x3000, kSector);

  // An address inside the sector selects all of it, 0x2000 to 0x2FFF, yet the answer repeats
  // 0x2ABC without rounding.
  ASSERT_EQ(Call(kHxpblEraseSector, Le32(0x2ABC)), Le32(0x2ABC));

  EXPECT_EQ(Flash(0x2000, kSector), Bytes(kSector, 0xFF));
  EXPECT_EQ(Flash(0x1000, kSector), below);
  EXPECT_EQ(Flash(0x3000, kSector), above);
  EXPECT_EQ(Call(kHxpblSectorEmpty, Le32(0x2FFF)), Cat({Le32(0x2FFF), {1}}));
}

TEST_F(WirelessHandheldTest, ErasedFlashTakesTheDataAndVerifyReadsItBack) {
  ASSERT_TRUE(Call(kHxpblEraseSector, Le32(0x1000)));
  // 53 bytes is the largest chunk accepted. The fill pattern gives every byte a different value,
  // so swapped or shifted bytes would be noticed.
  Bytes chunk(53);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = static_cast<uint8_t>(i * 37 + 5);

  const Bytes request = PutRequest(0x1100, 2, chunk);
  EXPECT_EQ(Call(kHxpblPutData, request), request);
  EXPECT_EQ(Flash(0x1100, 53), chunk);

  // Without verify the handheld writes and stays silent; GetData shows what it wrote.
  EXPECT_EQ(Call(kHxpblPutData, PutRequest(0x1200, 0, chunk)), std::nullopt);
  EXPECT_EQ(Call(kHxpblGetData, Cat({Le32(0x1200), {53}})), Cat({Le32(0x1200), {53}, chunk}));
}

TEST_F(WirelessHandheldTest, WriteOverUnerasedFlashOnlyClearsBits) {
  const uint32_t address = 0x40;
  const Bytes old = Flash(address, 8);
  const Bytes sent = {0xF0, 0x0F, 0xAA, 0x55, 0xFF, 0x00, 0x3C, 0xC3};
  Bytes anded(8);
  for (size_t i = 0; i < 8; ++i)
    anded[i] = static_cast<uint8_t>(old[i] & sent[i]);
  ASSERT_NE(anded, sent) << "the old content must differ for the test to mean anything";

  // The answer carries what the flash now holds, not what was sent: 0xF0 written over 0x3C, for
  // instance, reads back as 0x30.
  EXPECT_EQ(Call(kHxpblPutData, PutRequest(address, 2, sent)), Cat({Le32(address), {8, 2}, anded}));
  EXPECT_EQ(Flash(address, 8), anded);
}

TEST_F(WirelessHandheldTest, ChunkMayEndAtButNotCrossAPageBoundary) {
  ASSERT_TRUE(Call(kHxpblEraseSector, Le32(0)));
  const Bytes sixteen(16, 0x11);
  // 0x1F0 + 16 = 0x200, so the last byte is the final one of its page.
  EXPECT_EQ(Call(kHxpblPutData, PutRequest(0x1F0, 2, sixteen)),
            Cat({Le32(0x1F0), {16, 2}, sixteen}));

  EXPECT_EQ(Call(kHxpblPutData, PutRequest(0x2F0, 2, Bytes(17, 0x22))), std::nullopt);
  // The 17th byte would land at 0x300, in the next page. The whole chunk is dropped, including the
  // 16 bytes that would have fitted.
  EXPECT_EQ(Flash(0x2F0, 17), Bytes(17, 0xFF));
}

TEST_F(WirelessHandheldTest, VerifyNamesTheFirstPageThatDiffers) {
  const uint32_t base = 0x1000;
  // Bytes the sum-only and XOR-only changes below start from.
  state.flash[base + 6 * kPage] = 0x00;
  state.flash[base + 6 * kPage + 1] = 0x00;
  state.flash[base + 7 * kPage] = 0x00;
  state.flash[base + 7 * kPage + 1] = 0x02;
  // Computed after the bytes above are planted and before any case alters the flash, so the checks
  // describe the pristine sector.
  const Bytes checks = VerifyRequest(base, Flash(base, kSector));
  const Bytes pristine = state.flash;

  struct Case {
    std::string name;
    uint32_t address;
    std::vector<std::pair<uint32_t, uint8_t>> changes;  // sector offset, new value
    uint8_t page;
  };
  // 0xFF reports a full match and can't be confused with a page number, which runs from 0 to 15.
  // With several bad pages the lowest wins, whatever order they were changed in.
  const std::vector<Case> cases = {
      {"Matching", base, {}, 0xFF},
      {"AnyAddressInTheSector", base + 0xABC, {}, 0xFF},
      {"OneByteInPage3", base, {{3 * kPage + 17, 0x00}}, 3},
      {"FirstByte", base, {{0, 0x00}}, 0},
      {"LastByte", base, {{kSector - 1, 0x00}}, 15},
      {"Pages9And4", base, {{9 * kPage, 0x00}, {4 * kPage + 200, 0x00}}, 4},
      // 00 00 -> 01 01 keeps the XOR; 00 02 -> 01 01 keeps the sum.
      {"SumOnly", base, {{6 * kPage, 0x01}, {6 * kPage + 1, 0x01}}, 6},
      {"XorOnly", base, {{7 * kPage, 0x01}, {7 * kPage + 1, 0x01}}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.flash = pristine;
    for (const auto& [offset, value] : c.changes) {
      // Guards against a change that is no change, for example writing 0x00 over a byte that is
      // already zero.
      ASSERT_NE(state.flash[base + offset], value);
      state.flash[base + offset] = value;
    }
    Bytes request = checks;
    // Replaces just the address; the checksums stay those of the pristine sector.
    std::copy_n(Le32(c.address).begin(), 4, request.begin());
    EXPECT_EQ(Call(kHxpblVerifySector, request), Cat({Le32(c.address), {c.page}}));
  }
}

TEST_F(WirelessHandheldTest, VerifyChecksumsStartFrom55AndAA) {
  const uint32_t base = 0x2000;
  std::fill_n(state.flash.begin() + base, kSector, 0x00);
  state.flash[base + kPage] = 0x01;  // page 1
  // Written out by hand rather than through VerifyRequest, so the seeds are pinned independently
  // of that helper. A zero page leaves them as they are; the single 0x01 in page 1 gives 0x55 ^ 1
  // = 0x54 and 0xAA + 1 = 0xAB.
  Bytes xors(16, 0x55), sums(16, 0xAA);
  xors[1] = 0x54;
  sums[1] = 0xAB;
  EXPECT_EQ(Call(kHxpblVerifySector, Cat({Le32(base), xors, sums})), Cat({Le32(base), {0xFF}}));

  // Now the checks claim page 1 is all zero too, so page 0 still matches and page 1 is the first
  // to differ.
  xors[1] = 0x55;
  sums[1] = 0xAA;
  EXPECT_EQ(Call(kHxpblVerifySector, Cat({Le32(base), xors, sums})), Cat({Le32(base), {1}}));
}

TEST_F(WirelessHandheldTest, EepromRoundTripAndBounds) {
  const Bytes written = {1, 2, 3, 4, 5};
  const Bytes request = Cat({Le16(100), written});
  ASSERT_EQ(Call(kHxpTestWriteEeprom, request), request);

  const auto answer = Call(kHxpTestReadEeprom, Le16(98));
  ASSERT_TRUE(answer);
  // 2 address bytes plus a fixed 48 data bytes.
  ASSERT_EQ(answer->size(), 50u);
  EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 2), Le16(98));
  EXPECT_EQ(Bytes(answer->begin() + 2, answer->end()),
            Bytes(state.eeprom.begin() + 98, state.eeprom.begin() + 146));
  // The write began at 100 and the read at 98, so the data starts 2 bytes after the 2-byte
  // address.
  EXPECT_EQ(Bytes(answer->begin() + 4, answer->begin() + 9), written);

  // The last byte and the last 48 bytes are reachable.
  const Bytes last = Cat({Le16(2047), {0x77}});
  EXPECT_EQ(Call(kHxpTestWriteEeprom, last), last);
  EXPECT_EQ(state.eeprom.back(), 0x77);
  const Bytes full = Cat({Le16(2000), Bytes(48, 0x66)});
  EXPECT_EQ(Call(kHxpTestWriteEeprom, full), full);
  // A read answer has the layout of a write request, and 2000 + 48 = 2048 ends exactly at the end
  // of the EEPROM.
  EXPECT_EQ(Call(kHxpTestReadEeprom, Le16(2000)), full);
}

TEST_F(WirelessHandheldTest, ResetAnswersEmptyAndTheClearCodeWipesTheEeprom) {
  const Bytes eeprom = state.eeprom;
  const Bytes flash = state.flash;

  // An empty answer is still an answer, unlike the nullopt given for other reset codes such as 1.
  EXPECT_EQ(Call(kHxpblResetCpu, {0}), std::optional(Bytes{}));
  EXPECT_EQ(state.resets, 1u);
  EXPECT_EQ(state.eeprom, eeprom);

  EXPECT_EQ(Call(kHxpblResetCpu, {kClearCode}), std::optional(Bytes{}));
  EXPECT_EQ(state.resets, 2u);
  // Wiped means filled with 0xFF, the same value erased flash has; the flash itself must survive.
  EXPECT_EQ(state.eeprom, Bytes(eeprom.size(), 0xFF));
  EXPECT_EQ(state.flash, flash);
}

}  // namespace
}  // namespace tvx::sim
