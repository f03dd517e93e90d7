/*
 * Plays the host on the bus towards a simulated handheld and checks its answers and the state they
 * leave behind. Writing a block needs a fixed order of messages: 0xD0 enters boot mode, 0xD1 opens
 * a block, a run of 0xD2 messages brings the encoded bytes without any answer, and 0xD3 names
 * segment and checksum and gets the reply that tells whether the block was stored. The fixture's
 * state is shared with the handheld, so a test sets conditions and reads results there, while the
 * helpers build the messages.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/CableHandheld.h"
#include "sim/StationState.h"

namespace tvx::sim {
namespace {

// A segment number times this is the block's offset in memory: segment 5 starts at 640, segment
// 255 at 32640.
constexpr size_t kBlock = 128;

// The check byte is the XOR of all bytes before it, so 0xD1, 0x0B gets 0xDA and the whole message
// then XORs to 0.
Bytes WithCheck(Bytes message) {
  uint8_t check = 0;
  for (const uint8_t b : message)
    check ^= b;
  message.push_back(check);
  return message;
}

// The host's encoding of a block: the first byte as it is, every further one as the
// complement of its XOR with the byte before.
Bytes Encode(const Bytes& block) {
  // The block must not be empty, as its first byte is read unconditionally.
  Bytes encoded(block.size());
  encoded[0] = block[0];
  // Pattern() begins 0x0B, 0x30: their XOR is 0x3B, so the second byte goes out as 0xC4.
  for (size_t i = 1; i < block.size(); ++i)
    encoded[i] = static_cast<uint8_t>(~(block[i - 1] ^ block[i]));
  return encoded;
}

// SendData messages of up to 14 encoded bytes each, with their check bytes.
std::vector<Bytes> DataMessages(const Bytes& encoded) {
  std::vector<Bytes> messages;
  for (size_t at = 0; at < encoded.size(); at += 14) {
    const size_t k = std::min<size_t>(14, encoded.size() - at);
    // The header's low nibble counts the code and the data but not the check byte. 14 data bytes
    // give 0xDF, the most a nibble can hold; a block of 128 ends in a tenth message with 2 bytes
    // and header 0xD3.
    Bytes m = {static_cast<uint8_t>(0xD0 | (k + 1)), 0xD2};
    m.insert(m.end(), encoded.begin() + static_cast<std::ptrdiff_t>(at),
             encoded.begin() + static_cast<std::ptrdiff_t>(at + k));
    messages.push_back(WithCheck(m));
  }
  return messages;
}

// The checksum WriteData sends; it covers the plain block, not the encoded bytes.
uint8_t XorOf(const Bytes& block) {
  uint8_t x = 0;
  for (const uint8_t b : block)
    x ^= b;
  return x;
}

// The factor 37 is odd, so all 128 bytes differ and a lost or displaced one shows in memory.
Bytes Pattern() {
  Bytes block(kBlock);
  for (size_t i = 0; i < kBlock; ++i)
    block[i] = static_cast<uint8_t>(i * 37 + 11);
  return block;
}

class CableHandheldTest : public ::testing::Test {
 protected:
  // message without its check byte
  std::optional<Bytes> Send(const Bytes& message) { return handheld.Handle(WithCheck(message)); }

  // A failed ASSERT leaves only this helper; the calling test runs on.
  void OpenBlock() {
    ASSERT_EQ(Send({0xD1, 0xD0}), WithCheck({0xD1, 0xD0}));
    ASSERT_EQ(Send({0xD1, 0xD1}), WithCheck({0xD1, 0xD1}));
  }

  void SendAll(const std::vector<Bytes>& messages) {
    for (const Bytes& m : messages)
      ASSERT_EQ(handheld.Handle(m), std::nullopt);
  }

  std::optional<Bytes> WriteData(uint8_t segment, uint8_t checksum) {
    return Send({0xD3, 0xD3, segment, checksum});
  }

  // Must stay declared before handheld, which is built from it. Later changes to it, even a whole
  // new value assigned between cases, reach the handheld.
  CableHandheldState state = DefaultStation(0).cableHandheld;
  CableHandheld handheld{state};
};

// The answer to a block that is not stored. Opening a block outside boot mode is answered with
// 0xFF instead.
const Bytes kRefused = WithCheck({0xD1, 0xFE});

TEST_F(CableHandheldTest, CheckByteAndVersionAnswerAsTheHostExpects) {
  EXPECT_EQ(XBusCheck(Bytes{0xD1, 0x0B}), 0xDA);
  EXPECT_EQ(XBusCheck(Bytes{}), 0);

  state.softwareVersion = 0x1234;
  // The header counts five bytes, and the version goes out high byte first.
  const Bytes answer = {0xD5, 0x0B, 0x03, 0x01, 0x12, 0x34};
  EXPECT_EQ(handheld.Handle(Bytes{0xD1, 0x0B, 0xDA}), WithCheck(answer));
}

// Bad input gets silence, not a refusal, and an absent handheld is just as silent towards messages
// it would otherwise answer.
TEST_F(CableHandheldTest, IgnoresWhatIsNotAWellFormedMessageForIt) {
  struct Case {
    std::string name;
    Bytes message;  // as it comes off the bus, check byte included
  };
  const std::vector<Case> cases = {
      {"Empty", {}},
      {"HeaderOnly", {0xD0}},
      {"WrongCheckByte", {0xD1, 0x0B, 0xDB}},
      {"OtherGroup", WithCheck({0xE1, 0x0B})},
      {"GroupInLowNibble", WithCheck({0x1D, 0x0B})},
      {"MoreDataThanTheHeaderSays", WithCheck({0xD1, 0x0B, 0x00})},
      {"LessDataThanTheHeaderSays", WithCheck({0xD2, 0x01})},
      {"UnknownCode", WithCheck({0xD1, 0x77})},
      {"NoData", WithCheck({0xD0})},
      {"TestModeWithOtherSecondByte", WithCheck({0xD2, 0x01, 0x01})},
      {"WriteDataTooShort", WithCheck({0xD2, 0xD3, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handheld.Handle(c.message), std::nullopt);
  }
  // Two of the cases resemble a test mode switch and a block write, so the state must show that
  // neither took effect.
  EXPECT_FALSE(state.testMode);
  EXPECT_EQ(state.blocksRejected, 0u);

  state.present = false;
  EXPECT_EQ(Send({0xD1, 0x0B}), std::nullopt);
  EXPECT_EQ(Send({0xD2, 0x01, 0x00}), std::nullopt);
  EXPECT_FALSE(state.testMode);
}

// The code byte is itself the switch, 0x01 for on and 0x00 for off.
TEST_F(CableHandheldTest, TestModeOnAndOff) {
  EXPECT_EQ(Send({0xD2, 0x01, 0x00}), WithCheck({0xD2, 0x01, 0x00}));
  EXPECT_TRUE(state.testMode);
  EXPECT_EQ(Send({0xD2, 0x00, 0x00}), WithCheck({0xD2, 0x00, 0x00}));
  EXPECT_FALSE(state.testMode);
}

TEST_F(CableHandheldTest, BlockLandsAtItsSegment) {
  struct Case {
    std::string name;
    Bytes block;
    Bytes encoded;
    uint8_t segment;
  };
  // Written out by hand, so that a mistake shared by Encode and the handheld's decoding would
  // still show.
  Bytes zerosEncoded(kBlock, 0xFF);
  zerosEncoded[0] = 0x00;
  const std::vector<Case> cases = {
      {"Zeros", Bytes(kBlock, 0x00), zerosEncoded, 0},
      {"PatternInTheMiddle", Pattern(), Encode(Pattern()), 5},
      {"PatternInTheLastSegment", Pattern(), Encode(Pattern()), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = DefaultStation(0).cableHandheld;
    // The comparison covers the whole memory, so a byte written outside the segment fails the test
    // too.
    Bytes expected = state.memory;
    std::copy(c.block.begin(), c.block.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(kBlock * c.segment));

    OpenBlock();
    SendAll(DataMessages(c.encoded));
    EXPECT_EQ(WriteData(c.segment, XorOf(c.block)), WithCheck({0xD1, 0xD3}));

    EXPECT_EQ(state.memory, expected);
    EXPECT_EQ(state.blocksWritten, 1u);
    EXPECT_EQ(state.blocksRejected, 0u);
    EXPECT_FALSE(state.blockOpen);
  }
}

TEST_F(CableHandheldTest, FaultyBlockIsRefusedAndLeavesMemoryAlone) {
  struct Case {
    std::string name;
    uint8_t checksumFlip = 0;
    std::optional<size_t> skip = std::nullopt;  // a data message lost on the way
    bool extra = false;                         // one data message too many
    uint8_t segment = 2;
    size_t memorySize = 256 * kBlock;
  };
  // Ten messages carry the block. Without index 3 there are 114 bytes, without index 9, the short
  // last one, 126, and repeating the last makes 130. A memory of four blocks has segments 0 to 3,
  // so 4 is the first one outside.
  const std::vector<Case> cases = {
      {.name = "WrongChecksum", .checksumFlip = 0x01},
      {.name = "MissingDataMessage", .skip = 3},
      {.name = "MissingLastMessage", .skip = 9},
      {.name = "TooMuchData", .extra = true},
      {.name = "SegmentPastMemory", .segment = 4, .memorySize = 4 * kBlock},
  };
  const Bytes block = Pattern();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = DefaultStation(0).cableHandheld;
    state.memory.resize(c.memorySize);
    const Bytes memory = state.memory;

    std::vector<Bytes> messages = DataMessages(Encode(block));
    if (c.skip) messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*c.skip));
    if (c.extra) messages.push_back(messages.back());
    OpenBlock();
    SendAll(messages);
    EXPECT_LE(state.pendingBlock.size(), kBlock);  // the handheld buffers one block, no more
    EXPECT_EQ(WriteData(c.segment, static_cast<uint8_t>(XorOf(block) ^ c.checksumFlip)), kRefused);

    EXPECT_EQ(state.memory, memory);
    EXPECT_EQ(state.blocksWritten, 0u);
    EXPECT_EQ(state.blocksRejected, 1u);
    // A refusal closes the block just as a success does.
    EXPECT_FALSE(state.blockOpen);
  }
}

// First neither condition holds, then only boot mode does; data sent in either situation is
// dropped without an answer.
TEST_F(CableHandheldTest, BlockMessagesNeedBootModeAndAnOpenBlock) {
  const Bytes memory = state.memory;
  const std::vector<Bytes> messages = DataMessages(Encode(Pattern()));

  EXPECT_EQ(Send({0xD1, 0xD1}), WithCheck({0xD1, 0xFF}));
  EXPECT_FALSE(state.blockOpen);
  SendAll(messages);
  EXPECT_EQ(WriteData(0, XorOf(Pattern())), kRefused);

  ASSERT_EQ(Send({0xD1, 0xD0}), WithCheck({0xD1, 0xD0}));
  SendAll(messages);
  EXPECT_TRUE(state.pendingBlock.empty());
  EXPECT_EQ(WriteData(0, XorOf(Pattern())), kRefused);

  EXPECT_EQ(state.memory, memory);
  EXPECT_EQ(state.blocksWritten, 0u);
}

TEST_F(CableHandheldTest, OpeningABlockAgainStartsItAfresh) {
  const std::vector<Bytes> messages = DataMessages(Encode(Pattern()));
  OpenBlock();
  // These 42 bytes must go when the block is opened again; kept, they would make 170 with the full
  // block and the write would be refused.
  SendAll({messages[0], messages[1], messages[2]});
  ASSERT_EQ(Send({0xD1, 0xD1}), WithCheck({0xD1, 0xD1}));
  SendAll(messages);
  EXPECT_EQ(WriteData(1, XorOf(Pattern())), WithCheck({0xD1, 0xD3}));
  EXPECT_EQ(Bytes(state.memory.begin() + kBlock, state.memory.begin() + 2 * kBlock), Pattern());
}

TEST_F(CableHandheldTest, LeavingBootModeDropsTheBlock) {
  struct Case {
    std::string name;
    Bytes message;
    bool reset;
  };
  const std::vector<Case> cases = {
      {"ResetCpu", {0xD1, 0x09}, true},
      {"ExitBootMode", {0xD1, 0xD4}, false},
  };
  const std::vector<Bytes> messages = DataMessages(Encode(Pattern()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = DefaultStation(0).cableHandheld;
    const Bytes memory = state.memory;
    // Test mode is switched on first because it tells the two cases apart: a reset clears it,
    // leaving boot mode keeps it.
    ASSERT_TRUE(Send({0xD2, 0x01, 0x00}));
    OpenBlock();
    SendAll(messages);

    EXPECT_EQ(Send(c.message), WithCheck(c.message));
    EXPECT_FALSE(state.bootMode);
    EXPECT_FALSE(state.blockOpen);
    EXPECT_EQ(state.resets, c.reset ? 1u : 0u);
    EXPECT_EQ(state.testMode, !c.reset);

    // The block had arrived complete, yet it can no longer be stored, and a new one needs boot
    // mode again.
    EXPECT_EQ(WriteData(0, XorOf(Pattern())), kRefused);
    EXPECT_EQ(Send({0xD1, 0xD1}), WithCheck({0xD1, 0xFF}));
    EXPECT_EQ(state.memory, memory);
  }
}

}  // namespace
}  // namespace tvx::sim
