/*
 * Simulates the handheld's end of a cable protocol: Handle checks a message's framing, then
 * changes the state and returns an answer or none. Memory is written in 128-byte blocks, for which
 * the host enters boot mode, opens a block, sends its encoded bytes in pieces and then asks for
 * the write. The open block and its collected bytes live in the state between messages, so the
 * order of these steps matters.
 */
#include "sim/CableHandheld.h"

#include <algorithm>

namespace tvx::sim {

namespace {

constexpr uint8_t kGroup = 0xD;
constexpr size_t kBlockSize = 128;

// The code in the first data byte of a message, and of its answer.
constexpr uint8_t kTestModeOn = 0x01;
constexpr uint8_t kTestModeOff = 0x00;
constexpr uint8_t kResetCpu = 0x09;
constexpr uint8_t kVersionInfo = 0x0B;
constexpr uint8_t kEnterBootMode = 0xD0;
constexpr uint8_t kInitData = 0xD1;
constexpr uint8_t kSendData = 0xD2;
constexpr uint8_t kWriteData = 0xD3;
constexpr uint8_t kExitBootMode = 0xD4;
constexpr uint8_t kWriteRefused = 0xFE;
constexpr uint8_t kInitRefused = 0xFF;

// A message of our group with its header and check byte around data.
Bytes Reply(std::initializer_list<uint8_t> data) {
  Bytes out;
  out.reserve(data.size() + 2);
  // The low four bits carry the data length, so data may hold at most 15 bytes. Reply({0x09})
  // gives D1 09 D8, as 0xD1 ^ 0x09 = 0xD8.
  out.push_back(static_cast<uint8_t>(kGroup << 4 | data.size()));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(XBusCheck(out));
  return out;
}

void DropBlock(CableHandheldState& state) {
  state.blockOpen = false;
  state.pendingBlock.clear();
}

// The host sends every byte but the first as the complement of its XOR with the one before.
std::optional<Bytes> Decode(const Bytes& encoded) {
  if (encoded.size() != kBlockSize) return std::nullopt;
  Bytes decoded(kBlockSize);
  decoded[0] = encoded[0];
  // Undoes the chain using the byte just decoded: after 0x12, a 0x34 arrives as ~(0x12 ^ 0x34) =
  // 0xD9, and 0x12 ^ ~0xD9 gives 0x34 again.
  for (size_t i = 1; i < kBlockSize; ++i)
    decoded[i] = static_cast<uint8_t>(decoded[i - 1] ^ ~encoded[i]);
  return decoded;
}

std::optional<Bytes> WriteBlock(CableHandheldState& state, uint8_t segment, uint8_t checksum) {
  if (!state.bootMode || !state.blockOpen) return Reply({kWriteRefused});
  const std::optional<Bytes> block = Decode(state.pendingBlock);
  // Dropped before the checks, so the host must open a new block after a refused write as well as
  // after a good one.
  DropBlock(state);
  const size_t start = kBlockSize * segment;
  // The checksum covers the decoded bytes, not those sent. Segment 2 starts at 256 and needs a
  // memory of at least 384 bytes.
  if (!block || XBusCheck(*block) != checksum || state.memory.size() < start + kBlockSize) {
    ++state.blocksRejected;
    return Reply({kWriteRefused});
  }
  std::copy(block->begin(), block->end(),
            state.memory.begin() + static_cast<std::ptrdiff_t>(start));
  ++state.blocksWritten;
  return Reply({kWriteData});
}

std::optional<Bytes> SendData(CableHandheldState& state, std::span<const uint8_t> bytes) {
  // Sending is never answered: the host learns of a lost block only when its write request is
  // refused.
  if (!state.blockOpen) return std::nullopt;
  if (state.pendingBlock.size() + bytes.size() > kBlockSize) {
    // The handheld buffers one block; a longer one is dropped, not truncated.
    DropBlock(state);
    ++state.blocksRejected;
    return std::nullopt;
  }
  state.pendingBlock.insert(state.pendingBlock.end(), bytes.begin(), bytes.end());
  return std::nullopt;
}

std::optional<Bytes> Command(CableHandheldState& state, uint8_t code) {
  switch (code) {
    case kVersionInfo:
      // The software version goes out high byte first: 0x0123 as 01 23.
      return Reply({kVersionInfo, state.xbusVersion, state.xbusSubVersion,
                    static_cast<uint8_t>(state.softwareVersion >> 8),
                    static_cast<uint8_t>(state.softwareVersion)});
    case kResetCpu:
      ++state.resets;
      state.testMode = false;
      state.bootMode = false;
      DropBlock(state);
      return Reply({kResetCpu});
    case kEnterBootMode:
      state.bootMode = true;
      return Reply({kEnterBootMode});
    case kInitData:
      if (!state.bootMode) return Reply({kInitRefused});
      state.blockOpen = true;
      // Opening again discards the bytes collected so far, which lets the host restart a block.
      state.pendingBlock.clear();
      return Reply({kInitData});
    case kExitBootMode:
      // Without boot mode there is nowhere for an open block to go.
      state.bootMode = false;
      DropBlock(state);
      return Reply({kExitBootMode});
    default:
      return std::nullopt;
  }
}

}  // namespace

uint8_t XBusCheck(std::span<const uint8_t> bytes) {
  uint8_t check = 0;
  for (const uint8_t b : bytes)
    check ^= b;
  return check;
}

std::optional<Bytes> CableHandheld::Handle(std::span<const uint8_t> message) {
  // Two bytes, header and check, are the least a message can have; the reads below rely on it.
  if (!state_.present || message.size() < 2) return std::nullopt;
  const uint8_t header = message[0];
  const size_t n = header & 0x0Fu;
  if (header >> 4 != kGroup || message.size() != n + 2) return std::nullopt;
  // A damaged message gets no answer and leaves the state untouched.
  if (XBusCheck(message.first(n + 1)) != message[n + 1]) return std::nullopt;
  const std::span<const uint8_t> data = message.subspan(1, n);

  // At most 14 bytes follow the code, so a full block takes at least 10 messages.
  if (n >= 2 && data[0] == kSendData) return SendData(state_, data.subspan(1));
  if (n == 3 && data[0] == kWriteData) return WriteBlock(state_, data[1], data[2]);
  if (n == 2 && data[1] == 0x00 && (data[0] == kTestModeOn || data[0] == kTestModeOff)) {
    state_.testMode = data[0] == kTestModeOn;
    return Reply({data[0], data[1]});
  }
  if (n == 1) return Command(state_, data[0]);
  return std::nullopt;
}

}  // namespace tvx::sim
