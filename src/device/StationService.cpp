// The station's service interface: its EEPROM records, status data and auto-inform flags.
#include <array>
#include <span>

#include "device/Device.h"
#include "device/LittleEndian.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

constexpr uint32_t kServiceReadTimeout = 500;
constexpr uint32_t kNetworkChildrenTimeout = 100;

// Queues the request; the station's acceptance is not awaited.
bool Send(TDevice& device, uint8_t header, std::span<const uint8_t> payload) {
  return device.Transfer(header, payload.data(), static_cast<uint16_t>(payload.size()), nullptr, 0,
                         nullptr, 0);
}

// Asks with an empty request and reads the answer into bytes. The size is the one the frame
// announces, which may exceed what arrived; at most bytes.size() bytes are copied.
bool Ask(TDevice& device, uint8_t request, uint8_t response, std::span<uint8_t> bytes,
         uint32_t timeout, uint16_t& size) {
  size = 0;
  return device.TransferEx(request, response, nullptr, 0, bytes.data(),
                           static_cast<uint16_t>(bytes.size()), &size, timeout);
}

// An answer of exactly N bytes, every one of them carried by the frame: a length byte that
// claims more than a frame holds does not make up the missing bytes.
template <size_t N>
bool AskExact(TDevice& device, uint8_t request, uint8_t response, std::array<uint8_t, N>& bytes) {
  uint16_t size = 0;
  return Ask(device, request, response, bytes, kServiceReadTimeout, size) && size == N &&
         size <= kMaxPayload;
}

// The caller's record changes only when a whole record arrived.
template <typename Record>
bool AskRecord(TDevice& device, uint8_t request, uint8_t response, Record& record) {
  std::array<uint8_t, Record::kSize> bytes{};
  return AskExact(device, request, response, bytes) && Decode(bytes, record);
}

bool AskValue(TDevice& device, uint8_t header, uint32_t& value) {
  std::array<uint8_t, 4> bytes{};
  if (!AskExact(device, header, header, bytes)) return false;
  value = GetLe32(bytes.data());
  return true;
}

bool SendValue(TDevice& device, uint8_t header, uint32_t value) {
  std::array<uint8_t, 4> bytes{};
  PutLe32(bytes.data(), value);
  return Send(device, header, bytes);
}

}  // namespace

bool TDevice::TVX_SetAutoInformFlags(uint32_t AutoInformFlags) {
  if (Mode() != dmProgram) return false;
  return SendValue(*this, hSetAutoInformFlags, AutoInformFlags);
}

bool TDevice::TVX_GetAutoInformFlags(uint32_t& AutoInformFlags) {
  if (Mode() != dmProgram) return false;
  return AskValue(*this, hGetAutoInformFlags, AutoInformFlags);
}

bool TDevice::TVX_ReadSerialNumber(uint32_t& SerialNumber) {
  if (Mode() != dmProgram) return false;
  return AskValue(*this, hReadSerialNumber, SerialNumber);
}

bool TDevice::TVX_WriteSerialNumber(uint32_t SerialNumber) {
  if (Mode() != dmProgram) return false;
  return SendValue(*this, hWriteSerialNumber, SerialNumber);
}

bool TDevice::TVX_ReadSecurity(TEEPromSecurity& Security) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hReadSecurity, hReadSecurity, Security);
}

bool TDevice::TVX_WriteSecurity(const TEEPromSecurity& Security) {
  if (Mode() != dmProgram) return false;
  return Send(*this, hWriteSecurity, Encode(Security));
}

bool TDevice::TVX_ReadSettings(TEEPromSettings& Settings) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hReadSettings, hReadSettings, Settings);
}

bool TDevice::TVX_WriteSettings(const TEEPromSettings& Settings) {
  if (Mode() != dmProgram) return false;
  return Send(*this, hWriteSettings, Encode(Settings));
}

bool TDevice::TVX_ReadDCCSettings(TEEPromDCCSettings& DCCSettings) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hReadDCCSettings, hReadDCCSettings, DCCSettings);
}

bool TDevice::TVX_WriteDCCSettings(const TEEPromDCCSettings& DCCSettings) {
  if (Mode() != dmProgram) return false;
  return Send(*this, hWriteDCCSettings, Encode(DCCSettings));
}

// The record is larger than one frame can carry, so no single answer ever holds all of it; the
// command stays as the stations define it and fails until they deliver the whole record.
bool TDevice::TVX_GetWirelessModuleVersion(TWirelessModuleVersion& WirelessModuleVersion) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hGetWirelessModuleVersion, hGetWirelessModuleVersion,
                   WirelessModuleVersion);
}

bool TDevice::TVX_GetSystemState(TSystemStateData& SystemStateData) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hGetSystemState, hSystemStateData, SystemStateData);
}

bool TDevice::TVX_GetRailCom(TRailComData& RailComData) {
  if (Mode() != dmProgram) return false;
  return AskRecord(*this, hGetRailCom, hRailComData, RailComData);
}

// The station lists only the children it has: what it leaves out reads as 0.
bool TDevice::TVX_GetNetworkChildren(TNetworkChildren& NetworkChildren) {
  if (Mode() != dmProgram) return false;
  NetworkChildren = TNetworkChildren{};
  std::array<uint8_t, TNetworkChildren::kSize> bytes{};
  uint16_t size = 0;
  if (!Ask(*this, hGetNetworkChildren, hNetworkChildren, bytes, kNetworkChildrenTimeout, size) ||
      size > TNetworkChildren::kSize) {
    return false;
  }
  return Decode(bytes, NetworkChildren);
}

bool TDevice::TVX_RMBus_GetData(uint8_t GroupAddress) {
  if (Mode() != dmProgram) return false;
  return Send(*this, hRMBusGetData, std::span(&GroupAddress, 1));
}

bool TDevice::TVX_RMBus_ProgramModule(uint8_t ModuleAddress) {
  if (Mode() != dmProgram) return false;
  return Send(*this, hRMBusProgramModule, std::span(&ModuleAddress, 1));
}

// The answer is left to whoever takes the reports that arrive outside an exchange.
bool TDevice::TVX_SystemState_GetData() {
  if (Mode() != dmProgram) return false;
  return Send(*this, hGetSystemState, {});
}

bool TDevice::TVX_RailCom_GetData() {
  if (Mode() != dmProgram) return false;
  return Send(*this, hGetRailCom, {});
}

}  // namespace tvx::device
