#pragma once

#include <cstdint>

// The station's request/response protocol as the host speaks it: one Station frame (length
// byte = payload + 2, header, payload) in every 64-byte report.
namespace tvx::device {

inline constexpr int kFrameSize = 64;
inline constexpr int kMaxPayload = kFrameSize - 2;
// Behind the tunnel header (network address, handheld command).
inline constexpr int kMaxTunnelData = kMaxPayload - 3;

// The reset byte that makes a station drop its firmware-valid mark before it restarts, so that
// it comes back in its bootloader; the stations' firmware knows the same value.
inline constexpr uint8_t kClearCode = 0xC5;

// Header 0 is never sent: TransferEx then only waits.
enum THeader : uint8_t {
  hNone = 0x00,
  hIdentify = 0x01,
  hReset = 0x02,
  hTunnelRequest = 0x03,
  hTunnelAck = 0x04,
  hTunnelResponse = 0x05,
  hTunnelStatus = 0x06,
  hReadSerialNumber = 0x10,
  hWriteSerialNumber = 0x11,
  hReadSettings = 0x12,
  hWriteSettings = 0x13,
  hReadSecurity = 0x14,
  hWriteSecurity = 0x15,
  hReadDCCSettings = 0x16,
  hWriteDCCSettings = 0x17,
  hGetWirelessModuleVersion = 0x20,
  hCableHandheld = 0x41,
  hSetAutoInformFlags = 0x50,
  hGetAutoInformFlags = 0x51,
  hRMBusGetData = 0x81,
  hRMBusProgramModule = 0x82,
  hSystemStateData = 0x84,
  hGetSystemState = 0x85,
  hNetworkChildren = 0x86,
  hGetNetworkChildren = 0x87,
  hRailComData = 0x88,
  hGetRailCom = 0x89,
  hSectorInfo = 0xF8,
  hSectorErase = 0xF9,
  hReadData = 0xFA,
  hWriteData = 0xFB,
  hStartApplication = 0xFC,
  hFinishProgramming = 0xFD,
};

// Time-outs of the commands, in milliseconds.
inline constexpr uint32_t kIdentifyTimeout = 100;
inline constexpr uint32_t kResetTimeout = 500;
inline constexpr uint32_t kStartTimeout = 100;
inline constexpr uint32_t kFinishTimeout = 2500;
inline constexpr uint32_t kSectorInfoTimeout = 1000;
inline constexpr uint32_t kSectorEraseTimeout = 5000;
inline constexpr uint32_t kReadDataTimeout = 500;
inline constexpr uint32_t kWriteDataTimeout = 100;

// Sector record and its flags.
inline constexpr int kSectorInfoSize = 14;
inline constexpr uint8_t kEEPromIndex = 255;
inline constexpr uint8_t sfReadable = 0x01;
inline constexpr uint8_t sfWriteable = 0x02;
inline constexpr uint8_t sfEraseable = 0x04;
inline constexpr uint8_t sfErased = 0x08;
inline constexpr uint8_t sfValid = 0x80;
// Data bytes of one read or write of station memory; a write request is always a full frame.
inline constexpr int kMaxDataChunk = 54;
inline constexpr int kWriteRequestSize = 62;

}  // namespace tvx::device
