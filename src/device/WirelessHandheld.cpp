// The wireless handhelds' commands, each one exchange through the station's tunnel.
#include <algorithm>
#include <array>
#include <span>

#include "device/Device.h"
#include "device/LittleEndian.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

// Handheld commands: the command byte of the tunnel header.
constexpr uint8_t kHxpTestMode = 0xE0;
constexpr uint8_t kHxpTestVersion = 0xE1;
constexpr uint8_t kHxpTestSymbol = 0xE2;
constexpr uint8_t kHxpTestSymbols = 0xE3;
constexpr uint8_t kHxpTestReadEEProm = 0xE4;
constexpr uint8_t kHxpTestWriteEEProm = 0xE5;
constexpr uint8_t kHxpTestState = 0xE6;
constexpr uint8_t kHxpTestBrightnessContrast = 0xE7;
constexpr uint8_t kHxpblGetInfo = 0xF0;
constexpr uint8_t kHxpblEraseSector = 0xF1;
constexpr uint8_t kHxpblVerifySector = 0xF2;
constexpr uint8_t kHxpblSectorEmpty = 0xF3;
constexpr uint8_t kHxpblPutData = 0xF4;
constexpr uint8_t kHxpblGetData = 0xF5;
constexpr uint8_t kHxpblLockUI = 0xF6;
constexpr uint8_t kHxpblResetCPU = 0xF7;
constexpr uint8_t kHxpReadMACAddr = 0xF8;
constexpr uint8_t kHxpWriteMACAddr = 0xF9;

// Time-outs, in milliseconds.
constexpr uint32_t kMACTimeout = 5000;
constexpr uint32_t kGetInfoTimeout = 7500;
constexpr uint32_t kCommandTimeout = 1000;

// Flash as the handheld's bootloader sees it: sectors of 16 pages of 256 bytes, each page
// checked by an XOR and a sum.
constexpr size_t kPageSize = 256;
constexpr size_t kPagesPerSector = 16;
constexpr uint8_t kXorSeed = 0x55;
constexpr uint8_t kSumSeed = 0xAA;
// What ErrorPage holds when the handheld gave no verdict.
constexpr uint8_t kNoVerdict = 255;

// PutData: address, count, mode in front of the bytes; GetData answers address and count in
// front of them. Either must fit behind the tunnel header.
constexpr size_t kPutHead = 6;
constexpr uint16_t kMaxPutChunk = kMaxTunnelData - kPutHead;
constexpr uint8_t kPutSilent = 0;
constexpr uint8_t kPutVerify = 2;
constexpr size_t kGetHead = 5;
constexpr uint16_t kMaxGetChunk = kMaxTunnelData - kGetHead;

constexpr uint16_t kEEPromBlock = 48;

// The answer data of one command. The buffer takes the longest answer a tunnel response can
// carry, so that an answer longer than expected shows in its length instead of being cut to fit.
struct TAnswer {
  std::array<uint8_t, kMaxTunnelData> Buffer{};
  uint16_t Size = 0;
  std::span<const uint8_t> Data() const { return std::span(Buffer).first(Size); }
};

bool Ask(TDevice& device, uint16_t address, uint8_t command, std::span<const uint8_t> request,
         uint32_t timeOut, TAnswer& answer) {
  uint16_t size = 0;
  if (!device.TransferWireless(address, command, request.data(),
                               static_cast<uint16_t>(request.size()), answer.Buffer.data(),
                               static_cast<uint16_t>(answer.Buffer.size()), &size, timeOut)) {
    return false;
  }
  // A length beyond the buffer was not delivered whole and cannot be judged.
  if (size > answer.Buffer.size()) return false;
  answer.Size = size;
  return true;
}

// For the commands whose answer repeats their request byte for byte.
bool AskEcho(TDevice& device, uint16_t address, uint8_t command, std::span<const uint8_t> request,
             uint32_t timeOut) {
  TAnswer answer;
  return Ask(device, address, command, request, timeOut, answer) &&
         std::ranges::equal(answer.Data(), request);
}

}  // namespace

bool TDevice::HXP_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr) {
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpReadMACAddr, {}, kMACTimeout, answer) || answer.Size != 2) {
    return false;
  }
  MACAddr = GetLe16(answer.Buffer.data());
  return true;
}

bool TDevice::HXP_WriteMACAddr(uint16_t NetworkAddress, uint16_t MACAddr) {
  std::array<uint8_t, 2> request{};
  PutLe16(request.data(), MACAddr);
  return AskEcho(*this, NetworkAddress, kHxpWriteMACAddr, request, kMACTimeout);
}

bool TDevice::HXPBL_GetInfo(uint16_t NetworkAddress, TFlashInfo& FlashInfo) {
  TAnswer answer;
  return Ask(*this, NetworkAddress, kHxpblGetInfo, {}, kGetInfoTimeout, answer) &&
         Decode(answer.Data(), FlashInfo);
}

bool TDevice::HXPBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress) {
  std::array<uint8_t, 4> request{};
  PutLe32(request.data(), Adress);
  return AskEcho(*this, NetworkAddress, kHxpblEraseSector, request, kCommandTimeout);
}

bool TDevice::HXPBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const void* SectorData,
                                 uint8_t& ErrorPage) {
  ErrorPage = kNoVerdict;
  if (SectorData == nullptr) return false;
  const auto* sector = static_cast<const uint8_t*>(SectorData);
  std::array<uint8_t, 4 + 2 * kPagesPerSector> request{};
  PutLe32(request.data(), Adress);
  for (size_t page = 0; page < kPagesPerSector; ++page) {
    uint8_t x = kXorSeed;
    uint8_t s = kSumSeed;
    for (size_t i = 0; i < kPageSize; ++i) {
      const uint8_t byte = sector[page * kPageSize + i];
      x ^= byte;
      s = static_cast<uint8_t>(s + byte);
    }
    request[4 + page] = x;
    request[4 + kPagesPerSector + page] = s;
  }
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpblVerifySector, request, kCommandTimeout, answer) ||
      answer.Size != 5 || GetLe32(answer.Buffer.data()) != Adress) {
    return false;
  }
  ErrorPage = answer.Buffer[4];
  return true;
}

bool TDevice::HXPBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty) {
  Empty = false;
  std::array<uint8_t, 4> request{};
  PutLe32(request.data(), Adress);
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpblSectorEmpty, request, kCommandTimeout, answer) ||
      answer.Size != 5 || GetLe32(answer.Buffer.data()) != Adress) {
    return false;
  }
  Empty = answer.Buffer[4] == 1;
  return true;
}

int TDevice::HXPBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const void* DataPointer,
                           uint16_t DataSize, bool Verify) {
  size_t n = std::min(DataSize, kMaxPutChunk);
  // Page numbers in full width: near the top of the address space the end neither wraps nor
  // loses its page's high bits, so a chunk stops at its page there too.
  const uint64_t start = Adress;
  if (start / kPageSize < (start + n) / kPageSize) n = kPageSize - start % kPageSize;
  if (n == 0 || DataPointer == nullptr) return -1;

  std::array<uint8_t, kPutHead + kMaxPutChunk> buffer{};
  PutLe32(buffer.data(), Adress);
  buffer[4] = static_cast<uint8_t>(n);
  buffer[5] = Verify ? kPutVerify : kPutSilent;
  std::copy_n(static_cast<const uint8_t*>(DataPointer), n, buffer.begin() + kPutHead);
  const auto request = std::span<const uint8_t>(buffer).first(kPutHead + n);

  if (!Verify) {
    // The handheld answers a silent write with nothing but the tunnel status.
    return TransferWireless(NetworkAddress, kHxpblPutData, request.data(),
                            static_cast<uint16_t>(request.size()), nullptr, 0, nullptr,
                            kCommandTimeout)
               ? static_cast<int>(n)
               : -1;
  }
  // With read-back the answer repeats the request's head and holds what the flash took.
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpblPutData, request, kCommandTimeout, answer)) return -1;
  const auto data = answer.Data();
  if (data.size() < kPutHead || GetLe32(data.data()) != Adress || data[5] != kPutVerify ||
      data.size() != data[4] + kPutHead || data[4] != n ||
      !std::ranges::equal(data.subspan(kPutHead), request.subspan(kPutHead))) {
    return -1;
  }
  return static_cast<int>(n);
}

int TDevice::HXPBL_GetData(uint16_t NetworkAddress, uint32_t Adress, void* DataPointer,
                           uint16_t DataSize) {
  const uint16_t n = std::min(DataSize, kMaxGetChunk);
  if (DataPointer == nullptr && n > 0) return -1;
  std::array<uint8_t, 5> request{};
  PutLe32(request.data(), Adress);
  request[4] = static_cast<uint8_t>(n);
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpblGetData, request, kCommandTimeout, answer) ||
      answer.Size != n + kGetHead) {
    return -1;
  }
  // The answer's own count may claim more than was asked for; the caller's buffer holds n.
  const size_t count = std::min<size_t>(answer.Buffer[4], n);
  std::copy_n(answer.Buffer.begin() + kGetHead, count, static_cast<uint8_t*>(DataPointer));
  return static_cast<int>(count);
}

bool TDevice::HXPBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm) {
  const std::array<uint8_t, 1> request{ResetEEProm ? kClearCode : uint8_t{0}};
  TAnswer answer;
  return Ask(*this, NetworkAddress, kHxpblResetCPU, request, kCommandTimeout, answer) &&
         answer.Size == 0;
}

bool TDevice::HXPBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime) {
  const std::array<uint8_t, 1> request{LockTime};
  return AskEcho(*this, NetworkAddress, kHxpblLockUI, request, kCommandTimeout);
}

bool TDevice::HXP_TestMode(uint16_t NetworkAddress, bool EnableTestMode, uint8_t DisplayMask) {
  const std::array<uint8_t, 2> request{EnableTestMode ? uint8_t{1} : uint8_t{0}, DisplayMask};
  return AskEcho(*this, NetworkAddress, kHxpTestMode, request, kCommandTimeout);
}

bool TDevice::HXP_TestVersion(uint16_t NetworkAddress, TTestVersion& TestVersion) {
  TAnswer answer;
  return Ask(*this, NetworkAddress, kHxpTestVersion, {}, kCommandTimeout, answer) &&
         Decode(answer.Data(), TestVersion);
}

bool TDevice::HXP_TestSymbol(uint16_t NetworkAddress, uint8_t SymbolIndex, bool SymbolState) {
  const std::array<uint8_t, 2> request{SymbolIndex, SymbolState ? uint8_t{1} : uint8_t{0}};
  return AskEcho(*this, NetworkAddress, kHxpTestSymbol, request, kCommandTimeout);
}

bool TDevice::HXP_TestSymbols(uint16_t NetworkAddress, uint8_t GroupIndex, uint8_t GroupState) {
  const std::array<uint8_t, 2> request{GroupIndex, GroupState};
  return AskEcho(*this, NetworkAddress, kHxpTestSymbols, request, kCommandTimeout);
}

int TDevice::HXP_TestReadEEProm(uint16_t NetworkAddress, uint16_t Offset, void* ReadData,
                                uint16_t ReadBufferSize) {
  const uint16_t count = std::min(ReadBufferSize, kEEPromBlock);
  if (ReadData == nullptr && count > 0) return -1;
  std::array<uint8_t, 2> request{};
  PutLe16(request.data(), Offset);
  TAnswer answer;
  if (!Ask(*this, NetworkAddress, kHxpTestReadEEProm, request, kCommandTimeout, answer) ||
      answer.Size != 2 + kEEPromBlock || GetLe16(answer.Buffer.data()) != Offset) {
    return -1;
  }
  std::copy_n(answer.Buffer.begin() + 2, count, static_cast<uint8_t*>(ReadData));
  return count;
}

int TDevice::HXP_TestWriteEEProm(uint16_t NetworkAddress, uint16_t Offset, const void* WriteData,
                                 uint16_t WriteBufferSize) {
  const uint16_t n = std::min(WriteBufferSize, kEEPromBlock);
  if (WriteData == nullptr && n > 0) return -1;
  std::array<uint8_t, 2 + kEEPromBlock> buffer{};
  PutLe16(buffer.data(), Offset);
  std::copy_n(static_cast<const uint8_t*>(WriteData), n, buffer.begin() + 2);
  const auto request = std::span<const uint8_t>(buffer).first(2 + n);
  return AskEcho(*this, NetworkAddress, kHxpTestWriteEEProm, request, kCommandTimeout) ? n : -1;
}

bool TDevice::HXP_TestState(uint16_t NetworkAddress, TTestState& TestState) {
  TAnswer answer;
  return Ask(*this, NetworkAddress, kHxpTestState, {}, kCommandTimeout, answer) &&
         Decode(answer.Data(), TestState);
}

bool TDevice::HXP_TestBrightnessContrast(uint16_t NetworkAddress, uint8_t Brightness,
                                         uint8_t Contrast) {
  const std::array<uint8_t, 2> request{Brightness, Contrast};
  return AskEcho(*this, NetworkAddress, kHxpTestBrightnessContrast, request, kCommandTimeout);
}

}  // namespace tvx::device
