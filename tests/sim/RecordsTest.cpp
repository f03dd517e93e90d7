/*
 * Pins down the byte layout of the station's records and their places in the simulated EEPROM. The
 * first tests compare Encode and Decode with byte strings written out by hand, so an error made
 * the same way in both directions cannot cancel itself out. The StationRecords tests then go
 * through the read and write functions, which work on the memory of a StationState. Records are
 * compared through the Tie overloads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "sim/Protocol.h"
#include "sim/Records.h"
#include "sim/StationState.h"

namespace tvx::sim {
namespace {

// The tuple holds references, so it must not outlive the record; a temporary is fine within one
// expectation. A field added to a record has to be added here as well, or the comparisons pass
// over it.
auto Tie(const SecurityRecord& r) {
  return std::tie(r.maxWorkingTemperature, r.coolingTemperature, r.highCurrentLimit,
                  r.useForProduction, r.code);
}
auto Tie(const SettingsRecord& r) {
  return std::tie(r.defaultSpeedSteps, r.enableRailCom, r.enableBitModifyOnLongAddress,
                  r.keyStopMode, r.programmingType, r.wirelessLostMode, r.wirelessLostTime,
                  r.channelCount, r.reserved);
}
auto Tie(const DccSettingsRecord& r) {
  return std::tie(r.startupResetPackageCount, r.continueResetPackageCount, r.programPackageCount,
                  r.bitVerifyToOne, r.externalScdIncrement, r.internalScdIncrement,
                  r.externalScdLimit, r.internalScdLimit, r.programmingScdLimit);
}

// Every field a value of its own, every 16-bit field two different bytes: a field at a wrong
// offset, in the wrong byte order or of the wrong width shows.
const SecurityRecord kSecurity{0x0102, 0x0304, 0x0506, 0x07, 0x08};
// Three 16-bit fields with the low byte first, then two single bytes: 0x0102 becomes 0x02, 0x01.
const Bytes kSecurityBytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x07, 0x08};

const SettingsRecord kSettings{0x11, 0x12, 0x13,
                               0x14, 0x15, 0x16,
                               0x17, 0x18, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}};
const Bytes kSettingsBytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                           0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// The 16-bit values are chosen so that the encoded bytes run from 0x31 to 0x3C without a break.
const DccSettingsRecord kDcc{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x3837, 0x3A39, 0x3C3B};
const Bytes kDccBytes{0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C};

TEST(Records, EncodeEveryFieldAtItsOffsetLittleEndian) {
  EXPECT_EQ(Encode(kSecurity), kSecurityBytes);
  EXPECT_EQ(Encode(kSettings), kSettingsBytes);
  EXPECT_EQ(Encode(kDcc), kDccBytes);

  // Signed values go out in two's complement.
  const SystemState system{-2, 0x0304, -300, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0E0D};
  // -2 is 0xFFFE and goes out as 0xFE, 0xFF; -300 is 0xFED4 and goes out as 0xD4, 0xFE. The
  // parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(Encode(system), (Bytes{0xFE, 0xFF, 0x04, 0x03, 0xD4, 0xFE, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                   0x0C, 0x0D, 0x0E}));
  const RailCom railCom{0x41, 0x42, 0x4443, 0x45, 0x46};
  EXPECT_EQ(Encode(railCom), (Bytes{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}));
}

// 66 bytes are a 16-bit number, low byte first, and 64 bytes of name.
TEST(Records, WirelessModuleNameIsZeroPaddedAndCutTo64Bytes) {
  Bytes expected(66, 0);
  expected[0] = 0x03;
  expected[1] = 0x02;
  expected[2] = 'T';
  expected[3] = 'V';
  expected[4] = 'X';
  EXPECT_EQ(Encode(WirelessModule{0x0203, "TVX"}), expected);

  // The name has 65 characters. The b is the 64th and fills the last byte, the c is dropped, and
  // no zero ends a name of full length.
  const Bytes cut = Encode(WirelessModule{1, std::string(63, 'a') + "bc"});
  ASSERT_EQ(cut.size(), 66u);
  EXPECT_EQ(cut[64], 'a');
  EXPECT_EQ(cut[65], 'b');
  Bytes empty(66, 0);
  empty[0] = 1;
  EXPECT_EQ(Encode(WirelessModule{1, ""}), empty);
}

TEST(Records, DecodeReadsBackWhatEncodeWrote) {
  SecurityRecord security;
  ASSERT_TRUE(Decode(kSecurityBytes, security));
  EXPECT_EQ(Tie(security), Tie(kSecurity));
  SettingsRecord settings;
  ASSERT_TRUE(Decode(kSettingsBytes, settings));
  EXPECT_EQ(Tie(settings), Tie(kSettings));
  DccSettingsRecord dcc;
  ASSERT_TRUE(Decode(kDccBytes, dcc));
  EXPECT_EQ(Tie(dcc), Tie(kDcc));
}

// The records take 8, 12 and 16 bytes. Apart from 0, the sizes lie one below and one above each of
// these, so none fits any record.
TEST(Records, DecodeRefusesAnyOtherSizeAndLeavesTheRecord) {
  const Bytes big(32, 0xEE);
  for (const size_t size :
       {size_t{0}, size_t{7}, size_t{9}, size_t{11}, size_t{13}, size_t{15}, size_t{17}}) {
    SCOPED_TRACE(size);
    const std::span<const uint8_t> bytes(big.data(), size);
    // The records start with known values, so a decoder that fills some fields before it refuses
    // is caught.
    SecurityRecord security = kSecurity;
    SettingsRecord settings = kSettings;
    DccSettingsRecord dcc = kDcc;
    EXPECT_FALSE(Decode(bytes, security));
    EXPECT_FALSE(Decode(bytes, settings));
    EXPECT_FALSE(Decode(bytes, dcc));
    EXPECT_EQ(Tie(security), Tie(kSecurity));
    EXPECT_EQ(Tie(settings), Tie(kSettings));
    EXPECT_EQ(Tie(dcc), Tie(kDcc));
  }
}

class StationRecords : public ::testing::Test {
 protected:
  StationState station = DefaultStation(0);
};

// These values come from DefaultStation, so a change to its EEPROM contents has to be repeated
// here.
TEST_F(StationRecords, ReadTheFactoryRecordsFromTheEeprom) {
  EXPECT_EQ(ReadSerialNumber(station), 0x0000012Au);
  EXPECT_EQ(Tie(ReadSecurity(station)), Tie(SecurityRecord{85, 70, 3500, 0, 0x5A}));
  EXPECT_EQ(Tie(ReadSettings(station)), Tie(SettingsRecord{1, 1, 0, 0, 3, 0, 5, 16, {}}));
  EXPECT_EQ(Tie(ReadDccSettings(station)),
            Tie(DccSettingsRecord{20, 5, 10, 0, 2, 2, 4000, 3000, 250}));
}

TEST_F(StationRecords, EachWriteLandsAtItsOffsetAndLeavesEverythingElse) {
  Bytes expected = station.memory;
  // Memory begins at flashBase, so the sector's address less that base is its index in memory.
  const size_t eeprom = Eeprom(station)->address - station.flashBase;
  const auto put = [&](uint32_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(eeprom + offset));
  };
  put(proto::kEepromSerialNumber, {0x0D, 0x0C, 0x0B, 0x0A});
  put(proto::kEepromSecurity, kSecurityBytes);
  put(proto::kEepromSettings, kSettingsBytes);
  put(proto::kEepromDccSettings, kDccBytes);

  ASSERT_TRUE(WriteSerialNumber(station, 0x0A0B0C0D));
  ASSERT_TRUE(WriteSecurity(station, kSecurity));
  ASSERT_TRUE(WriteSettings(station, kSettings));
  ASSERT_TRUE(WriteDccSettings(station, kDcc));
  // Comparing all of memory also catches bytes written outside the four records.
  EXPECT_EQ(station.memory, expected);

  // Overlapping records would escape the comparison above, because expected was filled in the same
  // order as the writes. Reading all four back after the last write reveals them.
  EXPECT_EQ(ReadSerialNumber(station), 0x0A0B0C0Du);
  EXPECT_EQ(Tie(ReadSecurity(station)), Tie(kSecurity));
  EXPECT_EQ(Tie(ReadSettings(station)), Tie(kSettings));
  EXPECT_EQ(Tie(ReadDccSettings(station)), Tie(kDcc));
}

// A read cannot report failure: it returns 0 or a default record. Only a write tells the caller
// that the EEPROM is missing.
TEST_F(StationRecords, WithoutEepromReadsGiveDefaultsAndWritesAreRefused) {
  StationState withoutSector = station;
  std::erase_if(withoutSector.sectors,
                [](const SectorSpec& s) { return s.index == proto::kEepromIndex; });
  // The sector is listed, but the memory window ends before it.
  StationState outsideWindow = station;
  outsideWindow.memory.resize(0x20000);

  for (StationState* s : {&withoutSector, &outsideWindow}) {
    const Bytes before = s->memory;
    EXPECT_EQ(ReadSerialNumber(*s), 0u);
    EXPECT_EQ(Tie(ReadSecurity(*s)), Tie(SecurityRecord{}));
    EXPECT_EQ(Tie(ReadSettings(*s)), Tie(SettingsRecord{}));
    EXPECT_EQ(Tie(ReadDccSettings(*s)), Tie(DccSettingsRecord{}));
    EXPECT_FALSE(WriteSerialNumber(*s, 1));
    EXPECT_FALSE(WriteSecurity(*s, kSecurity));
    EXPECT_FALSE(WriteSettings(*s, kSettings));
    EXPECT_FALSE(WriteDccSettings(*s, kDcc));
    // A refused write must not have changed a single byte.
    EXPECT_EQ(s->memory, before);
  }
}

}  // namespace
}  // namespace tvx::sim
