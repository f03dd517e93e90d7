#pragma once

#include <cstdint>

// The station's side of its USB protocol: every value that a station, its bootloader and its
// handhelds understand, written from the station's point of view.
namespace tvx::sim::proto {

inline constexpr uint16_t kVendorId = 0x16D0;
inline constexpr uint16_t kProductId = 0x0B47;
inline constexpr char kProductApplication[] = "Travonix";
inline constexpr char kProductBootloader[] = "Travonix-BootLoader";

// One report field: length byte (payload + 2), header, payload.
inline constexpr int kReportSize = 64;
inline constexpr int kMaxPayload = kReportSize - 2;

// The reset byte that makes the station drop its firmware-valid mark, so that it comes back in
// its bootloader; a wireless handheld's reset takes the same byte to clear its EEPROM. The host
// sends the same value.
inline constexpr uint8_t kClearCode = 0xC5;

enum Header : uint8_t {
  kIdentify = 0x01,
  kReset = 0x02,
  kTunnelRequest = 0x03,
  kTunnelAck = 0x04,
  kTunnelResponse = 0x05,
  kTunnelStatus = 0x06,
  kReadSerialNumber = 0x10,
  kWriteSerialNumber = 0x11,
  kReadSettings = 0x12,
  kWriteSettings = 0x13,
  kReadSecurity = 0x14,
  kWriteSecurity = 0x15,
  kReadDccSettings = 0x16,
  kWriteDccSettings = 0x17,
  kWirelessModuleVersion = 0x20,
  kCablePassThrough = 0x41,
  kSetAutoInformFlags = 0x50,
  kGetAutoInformFlags = 0x51,
  kRmBusGetData = 0x81,
  kRmBusProgramModule = 0x82,
  kSystemStateData = 0x84,
  kGetSystemState = 0x85,
  kNetworkChildrenData = 0x86,
  kGetNetworkChildren = 0x87,
  kRailComData = 0x88,
  kGetRailCom = 0x89,
  kSectorInfo = 0xF8,
  kSectorErase = 0xF9,
  kReadMemory = 0xFA,
  kWriteMemory = 0xFB,
  kStartApplication = 0xFC,
  kFinishProgramming = 0xFD,
};

// What the identification answer says the station runs.
enum Mode : uint8_t { kModeUnknown = 0, kModeBootloader = 1, kModeApplication = 2 };

// Sector record flags.
enum SectorFlag : uint8_t {
  kReadable = 0x01,
  kWriteable = 0x02,
  kEraseable = 0x04,
  kErased = 0x08,
  kValid = 0x80,
};
inline constexpr uint8_t kEepromIndex = 255;
inline constexpr int kSectorInfoSize = 14;
// Data bytes in one read or write of station memory.
inline constexpr int kMaxMemoryChunk = 54;
inline constexpr int kWriteRequestSize = 62;

// The block that finishing the programming checks: at flash base + 0x100, "TVXF" and the
// firmware version, 32-bit little-endian.
inline constexpr uint32_t kInfoBlockOffset = 0x100;
inline constexpr char kInfoBlockMagic[4] = {'T', 'V', 'X', 'F'};

// Where the station keeps its service records in its EEPROM.
inline constexpr uint32_t kEepromSerialNumber = 0x00;  // 4 bytes
inline constexpr uint32_t kEepromSecurity = 0x10;      // 8 bytes
inline constexpr uint32_t kEepromSettings = 0x20;      // 16 bytes
inline constexpr uint32_t kEepromDccSettings = 0x40;   // 12 bytes
inline constexpr int kSecuritySize = 8;
inline constexpr int kSettingsSize = 16;
inline constexpr int kDccSettingsSize = 12;
inline constexpr int kSystemStateSize = 14;
inline constexpr int kRailComSize = 6;
inline constexpr int kMaxNetworkChildren = 16;
inline constexpr int kWirelessModuleVersionSize = 66;

// Commands of a wireless handheld, carried in the tunnel.
enum HandheldCommand : uint8_t {
  kHxpTestMode = 0xE0,
  kHxpTestVersion = 0xE1,
  kHxpTestSymbol = 0xE2,
  kHxpTestSymbols = 0xE3,
  kHxpTestReadEeprom = 0xE4,
  kHxpTestWriteEeprom = 0xE5,
  kHxpTestState = 0xE6,
  kHxpTestBrightnessContrast = 0xE7,
  kHxpblGetInfo = 0xF0,
  kHxpblEraseSector = 0xF1,
  kHxpblVerifySector = 0xF2,
  kHxpblSectorEmpty = 0xF3,
  kHxpblPutData = 0xF4,
  kHxpblGetData = 0xF5,
  kHxpblLockUi = 0xF6,
  kHxpblResetCpu = 0xF7,
  kHxpReadMacAddr = 0xF8,
  kHxpWriteMacAddr = 0xF9,
};

}  // namespace tvx::sim::proto
