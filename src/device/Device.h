#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/FirmwareImage.h"
#include "device/HandheldRecords.h"
#include "device/Identity.h"
#include "device/ListView.h"
#include "device/Sector.h"
#include "device/ServiceRecords.h"
#include "platform/Component.h"
#include "usb/USB.h"

namespace tvx::device {

using TSetProgressEvent = std::function<void(platform::TObject* Sender, int Max, int Position)>;

// One connected command station: what it reported about itself, its sectors while it runs its
// bootloader, and every exchange with it. The USB component and the list view belong to whoever
// passes them in.
class TDevice : public platform::TObject {
 public:
  TDevice(usb::TUSB* aUSB, TListView* aListView);
  ~TDevice() override;
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // The sectors, in scan order.
  int Count() const { return static_cast<int>(fSectors.size()); }
  TSector* Items(int Index) const { return Get(Index); }
  void DestroyAll();

  const std::string& DeviceName() const { return fDeviceName; }
  usb::TUSB* USB() const { return fUSB; }
  // Written by OnConnected on the notification thread while the update pass polls it.
  TDeviceMode Mode() const { return fMode.load(); }
  bool FirmwareValid() const { return fFirmwareValid.load(); }
  uint32_t BootloaderVersion() const { return fBootloaderVersion; }
  uint32_t FirmwareVersion() const { return fFirmwareVersion; }
  const std::string& Manufacturer() const { return fManufacturer; }
  const std::string& Description() const { return fDescription; }

  // Progress of the long operations.
  void RegisterEvents(TSetProgressEvent aOnSetProgress);
  void StartProgress(int Max);
  void SetProgress(int Position);
  void StopProgress();
  uint32_t StartTime() const { return fStartTime; }

  // One request frame, then the frame with ReceiveHeader within ReceiveTimeOut. WriteHeader 0
  // sends nothing; without ReadBuffer or ReadDataSize nothing is awaited. ReadDataSize gets the
  // payload length the frame announces; no more than MaxReadBufferSize bytes, and nothing past
  // the report, are copied.
  bool TransferEx(uint8_t WriteHeader, uint8_t ReceiveHeader, const void* WriteBuffer,
                  uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                  uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);
  bool Transfer(uint8_t Header, const void* WriteBuffer, uint16_t WriteDataSize, void* ReadBuffer,
                uint16_t MaxReadBufferSize, uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);
  // The tunnelled exchange with the wireless handheld at NetworkAddress; Header is its command.
  bool TransferWireless(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                        uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                        uint16_t* ReadDataSize, uint32_t ReceiveTimeOut);

  // Identification and modes.
  void Update(bool OnlyBaseInformation);
  bool FinishProgram(std::string& Error);
  bool Erase(std::string& Error);
  bool Start(std::string& Error);
  bool Reset(bool ClearFirmwareValid, std::string& Error);
  // Handlers for the USB component's events while a restarting station is followed.
  void OnArrival(platform::TObject* Sender);
  void OnConnected(platform::TObject* Sender);
  // False when the last Reset, Start or FinishProgram got no clear answer (none, or one that is
  // no status byte of 1 or 0): the station may or may not have acted on it.
  bool LastCommandAnswered() const { return fLastCommandAnswered; }
  // In the bootloader: the station described its flash sectors (every record asked for came, and
  // it has flash), so the window is the station's and not what a lost answer left of it. The
  // EEPROM record is optional: two readings that agree tell whether it belongs to the map.
  bool SectorMapComplete() const { return fSectorMapComplete.load(); }
  // True once an erase or a write was sent: from then on the flash is not what it was.
  bool FlashChanged() const { return fFlashChanged; }
  // Asked at the safe points of a download (before a sector is begun) and of a verification
  // (before each read); true ends the walk there with a message.
  void RegisterStopCheck(std::function<bool()> aStopRequested);
  // Asked once a verification, when a read got no usable answer (none, late or garbled): true
  // when the station answers again, and that chunk is read once more. Without it, and the second
  // time, the verification fails there. It must leave the sector list as it is.
  void RegisterReadAgain(std::function<bool()> aReadAgain);
  // How the last download or verification failed.
  enum class TWalkFailure {
    kNone,
    kReadUnanswered,    // a read of the verification got no usable answer
    kFinishUnanswered,  // finishing the programming got no clear answer: it may have been taken
    kDiffers,           // the flash holds other data than the image
    kOther,
  };
  TWalkFailure LastWalkFailure() const { return fWalkFailure; }

  // ---- The station's service interface (its application only; false in any other mode) ----
  // Write commands are true once the request is queued; the station's acceptance is not awaited.
  bool TVX_SetAutoInformFlags(uint32_t AutoInformFlags);
  bool TVX_GetAutoInformFlags(uint32_t& AutoInformFlags);
  bool TVX_ReadSerialNumber(uint32_t& SerialNumber);
  bool TVX_WriteSerialNumber(uint32_t SerialNumber);
  bool TVX_ReadSecurity(TEEPromSecurity& Security);
  bool TVX_WriteSecurity(const TEEPromSecurity& Security);
  bool TVX_ReadSettings(TEEPromSettings& Settings);
  bool TVX_WriteSettings(const TEEPromSettings& Settings);
  bool TVX_ReadDCCSettings(TEEPromDCCSettings& DCCSettings);
  bool TVX_WriteDCCSettings(const TEEPromDCCSettings& DCCSettings);
  bool TVX_GetWirelessModuleVersion(TWirelessModuleVersion& WirelessModuleVersion);
  bool TVX_GetSystemState(TSystemStateData& SystemStateData);
  bool TVX_GetRailCom(TRailComData& RailComData);
  bool TVX_GetNetworkChildren(TNetworkChildren& NetworkChildren);
  bool TVX_RMBus_GetData(uint8_t GroupAddress);
  bool TVX_RMBus_ProgramModule(uint8_t ModuleAddress);
  bool TVX_SystemState_GetData();
  bool TVX_RailCom_GetData();

  // ---- Wireless handhelds through the station's tunnel, by network address ----
  bool HXP_ReadMACAddr(uint16_t NetworkAddress, uint16_t& MACAddr);
  bool HXP_WriteMACAddr(uint16_t NetworkAddress, uint16_t MACAddr);
  bool HXPBL_GetInfo(uint16_t NetworkAddress, TFlashInfo& FlashInfo);
  bool HXPBL_EraseSector(uint16_t NetworkAddress, uint32_t Adress);
  // SectorData: 4096 bytes. True when the handheld answered; ErrorPage holds its verdict.
  bool HXPBL_VerifySector(uint16_t NetworkAddress, uint32_t Adress, const void* SectorData,
                          uint8_t& ErrorPage);
  bool HXPBL_SectorEmpty(uint16_t NetworkAddress, uint32_t Adress, bool& Empty);
  // One chunk, never across a 256-byte page: the bytes written, or -1.
  int HXPBL_PutData(uint16_t NetworkAddress, uint32_t Adress, const void* DataPointer,
                    uint16_t DataSize, bool Verify);
  int HXPBL_GetData(uint16_t NetworkAddress, uint32_t Adress, void* DataPointer, uint16_t DataSize);
  bool HXPBL_ResetCPU(uint16_t NetworkAddress, bool ResetEEProm);
  bool HXPBL_LockUI(uint16_t NetworkAddress, uint8_t LockTime);
  bool HXP_TestMode(uint16_t NetworkAddress, bool EnableTestMode, uint8_t DisplayMask);
  bool HXP_TestVersion(uint16_t NetworkAddress, TTestVersion& TestVersion);
  bool HXP_TestSymbol(uint16_t NetworkAddress, uint8_t SymbolIndex, bool SymbolState);
  bool HXP_TestSymbols(uint16_t NetworkAddress, uint8_t GroupIndex, uint8_t GroupState);
  int HXP_TestReadEEProm(uint16_t NetworkAddress, uint16_t Offset, void* ReadData,
                         uint16_t ReadBufferSize);
  int HXP_TestWriteEEProm(uint16_t NetworkAddress, uint16_t Offset, const void* WriteData,
                          uint16_t WriteBufferSize);
  bool HXP_TestState(uint16_t NetworkAddress, TTestState& TestState);
  bool HXP_TestBrightnessContrast(uint16_t NetworkAddress, uint8_t Brightness, uint8_t Contrast);

  // ---- A handheld on the cable bus, through the station's pass-through ----
  // SendBuffer: one cable-bus message without its check byte. The answer's length, 0 when none
  // was asked for and the station took the message, -1 on failure.
  int HXU_SendBuffer(const void* SendBuffer, void* ReceiveBuffer, uint16_t ReceiveBufferSize);
  int HXU_SendArray(std::span<const uint8_t> Message, void* ReceiveBuffer,
                    uint16_t ReceiveBufferSize);
  bool HXU_EnterTestMode();
  bool HXU_ExitTestMode();
  bool HXU_GetVersionInfo(uint8_t& XBusVersion, uint8_t& XBusSubVersion, uint16_t& SoftwareVersion);
  bool HXU_ResetCPU(bool Wait);
  bool HXU_EnterBootMode();
  bool HXU_InitData();
  int HXU_SendData(const void* Data, int DataSize);
  bool HXU_WriteData(uint8_t Segment, uint8_t CheckSum);
  // 128 bytes at Data: 128, -2 when a data message failed, -3 when opening or closing failed.
  int HXU_WriteBlock(uint8_t Segment, const void* Data);
  bool HXU_ExitBootMode();

  TSector* FindSector(uint32_t Address) const;
  uint32_t GetTotalSize() const;
  uint32_t GetFlashBase() const;

  // The image of the current sector list's window, from a HEX file or the container; Named as
  // BuildFirmwareEx fills it.
  std::optional<TFirmwareImage> BuildFirmware(const std::string& FileName,
                                              const container::TStringContainer* FirmwareContainer,
                                              std::string& Error, TNamedBytes* Named = nullptr);
  // Writes the image (erasing each sector the first time it needs it) and finishes the
  // programming; then identifies the station and reads its sectors anew. nullptr: no image.
  // Without Named the bytes of value 0xFF are nothing to write; with it every named byte is
  // meant: each sector that holds one is erased, and the EEPROM gets the named bytes only.
  bool DownloadEx(const TFirmwareImage* Buffer, std::string& Error,
                  const TNamedBytes* Named = nullptr);
  // Reads the flash back and compares it with the image: the bytes that are not 0xFF, or with
  // Named every named byte.
  bool VerifyEx(const TFirmwareImage* Buffer, std::string& Error,
                const TNamedBytes* Named = nullptr);
  // The image from HEX text in memory.
  std::optional<TFirmwareImage> BuildFirmware(std::string_view HexText, std::string& Error,
                                              TNamedBytes* Named = nullptr);
  bool DownloadFile(const std::string& FileName, std::string& Error);
  bool DownloadContainer(const container::TStringContainer& StringContainer, std::string& Error);
  bool VerifyFile(const std::string& FileName, std::string& Error);
  bool VerifyContainer(const container::TStringContainer& StringContainer, std::string& Error);

 private:
  TSector* Get(int Index) const;
  void SetMode(TDeviceMode Value) { fMode.store(Value); }
  bool Identify();
  // Flash base and window size of the sector list; false with a message when the sizes do
  // not make a window the program can hold.
  bool Window(uint32_t& FlashBase, uint32_t& WindowSize, std::string& Error) const;
  // Sends a command whose answer is one status byte; the message on a failed exchange.
  // Whether the walk is to stop at this safe point; the message when it is.
  bool StopRequested(std::string& Error) const;
  bool StatusCommand(uint8_t Header, const void* Request, uint16_t RequestSize, uint32_t TimeOut,
                     uint8_t& Status);

  std::string fDeviceName;
  std::string fManufacturer;
  std::string fDescription;
  uint32_t fBootloaderVersion = 0;
  uint32_t fFirmwareVersion = 0;
  int fMaxProgress = 0;
  usb::TUSB* fUSB;
  TListView* fListView;
  std::atomic<TDeviceMode> fMode{dmUnknown};
  std::atomic<bool> fFirmwareValid{false};
  std::atomic<bool> fSectorMapComplete{false};
  bool fLastCommandAnswered = true;
  bool fFlashChanged = false;
  std::function<bool()> fStopRequested;
  std::function<bool()> fReadAgain;
  TWalkFailure fWalkFailure = TWalkFailure::kNone;
  uint32_t fStartTime = 0;
  TSetProgressEvent fOnSetProgress;
  std::vector<std::unique_ptr<TSector>> fSectors;
};

}  // namespace tvx::device
