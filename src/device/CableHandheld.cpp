// The handheld on the station's cable bus: its messages pass through the station in frames with
// header 0x41. The station first confirms that it took a message, then passes the handheld's
// answer on in a further frame.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "device/Device.h"
#include "device/StationProtocol.h"
#include "platform/Tick.h"

namespace tvx::device {

namespace {

constexpr uint32_t kCableTimeout = 500;
constexpr uint32_t kRestartTimeout = 5000;
constexpr uint32_t kRestartPollMs = 10;
// Header and up to fifteen data bytes; the check byte follows.
constexpr size_t kMaxMessage = 16;
constexpr uint8_t kGroup = 0xD0;
constexpr size_t kBlockSize = 128;
// The code byte 0xD2 takes one of the fifteen data places of a data message.
constexpr int kMaxSendData = 14;

constexpr uint8_t kTestModeOn = 0x01;
constexpr uint8_t kTestModeOff = 0x00;
constexpr uint8_t kResetCpu = 0x09;
constexpr uint8_t kVersionInfo = 0x0B;
constexpr uint8_t kEnterBootMode = 0xD0;
constexpr uint8_t kInitData = 0xD1;
constexpr uint8_t kSendData = 0xD2;
constexpr uint8_t kWriteData = 0xD3;
constexpr uint8_t kExitBootMode = 0xD4;
// Header, code, two version bytes and the big-endian software version.
constexpr int kVersionAnswerSize = 6;

using Answer = std::array<uint8_t, kMaxPayload>;

// Sends message and reads the handheld's answer; the answer's length or -1.
int Ask(TDevice& device, std::initializer_list<uint8_t> message, Answer& answer) {
  return device.HXU_SendArray(std::span(message.begin(), message.size()), answer.data(),
                              static_cast<uint16_t>(answer.size()));
}

// An answer counts when it holds at least header, code and check byte, belongs to our group and
// carries the code that was asked for.
bool Accepted(int size, const Answer& answer, uint8_t code) {
  return size >= 3 && (answer[0] & 0xF0) == kGroup && answer[1] == code;
}

bool Command(TDevice& device, std::initializer_list<uint8_t> message, uint8_t code) {
  Answer answer{};
  return Accepted(Ask(device, message, answer), answer, code);
}

}  // namespace

int TDevice::HXU_SendBuffer(const void* SendBuffer, void* ReceiveBuffer,
                            uint16_t ReceiveBufferSize) {
  if (SendBuffer == nullptr) return -1;
  const auto* source = static_cast<const uint8_t*>(SendBuffer);
  const size_t n = source[0] & 0x0Fu;
  std::array<uint8_t, kMaxMessage + 1> message{};
  std::copy_n(source, n + 1, message.begin());
  uint8_t check = 0;
  for (size_t i = 0; i <= n; ++i)
    check ^= message[i];
  message[n + 1] = check;

  // The first frame with our header is the station's acceptance: exactly two zero bytes.
  Answer acceptance{};
  uint16_t size = 0;
  if (!Transfer(hCableHandheld, message.data(), static_cast<uint16_t>(n + 2), acceptance.data(),
                static_cast<uint16_t>(acceptance.size()), &size, kCableTimeout) ||
      size != 2 || acceptance[0] != 0 || acceptance[1] != 0) {
    return -1;
  }
  if (ReceiveBuffer == nullptr || ReceiveBufferSize == 0) return 0;

  if (!TransferEx(hNone, hCableHandheld, nullptr, 0, ReceiveBuffer, ReceiveBufferSize, &size,
                  kCableTimeout)) {
    return -1;
  }
  // The length the frame announces can pass the buffer and even the report; what counts for
  // the caller is what landed in its buffer.
  return std::min<int>({size, ReceiveBufferSize, kMaxPayload});
}

int TDevice::HXU_SendArray(std::span<const uint8_t> Message, void* ReceiveBuffer,
                           uint16_t ReceiveBufferSize) {
  // Zero-filled, so that a header claiming more data than the array holds reads zeros, not
  // whatever lies behind the array.
  std::array<uint8_t, kMaxMessage> message{};
  std::copy_n(Message.begin(), std::min(Message.size(), message.size()), message.begin());
  return HXU_SendBuffer(message.data(), ReceiveBuffer, ReceiveBufferSize);
}

bool TDevice::HXU_EnterTestMode() {
  return Command(*this, {0xD2, kTestModeOn, 0x00}, kTestModeOn);
}

bool TDevice::HXU_ExitTestMode() {
  return Command(*this, {0xD2, kTestModeOff, 0x00}, kTestModeOff);
}

bool TDevice::HXU_GetVersionInfo(uint8_t& XBusVersion, uint8_t& XBusSubVersion,
                                 uint16_t& SoftwareVersion) {
  XBusVersion = 0;
  XBusSubVersion = 0;
  SoftwareVersion = 0;
  Answer answer{};
  const int size = Ask(*this, {0xD1, kVersionInfo}, answer);
  // An answer too short for its version bytes says nothing about them.
  if (!Accepted(size, answer, kVersionInfo) || size < kVersionAnswerSize) return false;
  XBusVersion = answer[2];
  XBusSubVersion = answer[3];
  SoftwareVersion = static_cast<uint16_t>(answer[4] << 8 | answer[5]);
  return true;
}

bool TDevice::HXU_ResetCPU(bool Wait) {
  Answer answer{};
  Ask(*this, {0xD1, kResetCpu}, answer);
  if (!Wait) return true;
  // The handheld answers its version again once it has restarted.
  const uint32_t start = platform::GetTickCount();
  while (platform::TickDiff(platform::GetTickCount(), start) < kRestartTimeout) {
    if (Command(*this, {0xD1, kVersionInfo}, kVersionInfo)) return true;
    if (!fUSB->Connected()) return false;
    // A refusal comes at once; the handheld needs a moment before it is asked again.
    platform::Sleep(kRestartPollMs);
  }
  return false;
}

bool TDevice::HXU_EnterBootMode() {
  return Command(*this, {0xD1, kEnterBootMode}, kEnterBootMode);
}

bool TDevice::HXU_InitData() {
  return Command(*this, {0xD1, kInitData}, kInitData);
}

int TDevice::HXU_SendData(const void* Data, int DataSize) {
  if (Data == nullptr || DataSize < 1) return -1;
  const int k = std::min(DataSize, kMaxSendData);
  std::array<uint8_t, kMaxMessage> message{};
  message[0] = static_cast<uint8_t>(kGroup + 1 + k);
  message[1] = kSendData;
  std::copy_n(static_cast<const uint8_t*>(Data), k, message.begin() + 2);
  return HXU_SendBuffer(message.data(), nullptr, 0) == 0 ? k : -1;
}

bool TDevice::HXU_WriteData(uint8_t Segment, uint8_t CheckSum) {
  return Command(*this, {0xD3, kWriteData, Segment, CheckSum}, kWriteData);
}

int TDevice::HXU_WriteBlock(uint8_t Segment, const void* Data) {
  if (Data == nullptr) return -2;
  if (!HXU_InitData()) return -3;
  const auto* block = static_cast<const uint8_t*>(Data);
  uint8_t checkSum = 0;
  for (size_t i = 0; i < kBlockSize; ++i)
    checkSum ^= block[i];
  // Every byte but the first travels as the complement of its XOR with the one before.
  std::array<uint8_t, kBlockSize> encoded{};
  encoded[0] = block[0];
  for (size_t i = 1; i < kBlockSize; ++i)
    encoded[i] = static_cast<uint8_t>(~(block[i - 1] ^ block[i]));

  size_t position = 0;
  while (position < kBlockSize) {
    const int sent =
        HXU_SendData(encoded.data() + position, static_cast<int>(kBlockSize - position));
    if (sent <= 0) return -2;
    position += static_cast<size_t>(sent);
  }
  return HXU_WriteData(Segment, checkSum) ? static_cast<int>(kBlockSize) : -3;
}

bool TDevice::HXU_ExitBootMode() {
  return Command(*this, {0xD1, kExitBootMode}, kExitBootMode);
}

}  // namespace tvx::device
