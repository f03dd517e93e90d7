#pragma once

#include <optional>
#include <string>

#include "usb/USB.h"

namespace tvx::usb {

// A USB HID device: opened by its device path with a control pipe and one pipe per direction,
// one input and one output endpoint (both number 1), and every transfer one report whose first
// byte is the report identifier: 0 on the way out, dropped on the way in.
//
// The device is held for this program (HidBackend::Hold) from its first open on until the
// connection is destroyed or opens another path: a station that restarts is closed and
// reopened on the same path while it re-enumerates, and no other program may take it between.
class THidUsb : public TUSB {
 public:
  explicit THidUsb(platform::TComponent* aOwner = nullptr);
  ~THidUsb() override;

  bool Open(const std::string& aDeviceName) override;
  // Opens the first device found whose serial-number string equals SerialNumber exactly.
  bool OpenWithSerialNumber(const std::string& SerialNumber);
  void Close() override;
  bool Write(uint8_t EndPointAdress, const uint8_t* Buffer, uint16_t DataSize,
             bool WaitFor) override;
  bool Read(uint8_t EndPointAdress, uint8_t* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
            uint32_t Timeout) override;
  std::unique_ptr<platform::HidPipe> OpenPipe(uint8_t Adress, TDirection Direction,
                                              TTransferMode TransferMode) override;

  const platform::HidCaps& Capabilities() const { return fCapabilities; }
  // Why the last Open failed, for the user; empty after a successful one.
  std::string OpenError() const;

 protected:
  std::string QueryManufacturerStr() override;
  std::string QueryProductStr() override;
  std::string QuerySerialNumberStr() override;
  bool IsOwnDevice(const TDevBroadcastDeviceInterface& Broadcast) override;
  void GetInterfaceGuid(platform::TGUID& Guid) override;

 private:
  bool ReadCapabilities();
  std::string QueryString(platform::HidString which);
  bool OpenLocked(const std::string& aDeviceName);

  platform::HidCaps fCapabilities{};
  std::optional<platform::HidHold> fHold;  // of fHeldPath
  std::string fHeldPath;
  mutable std::mutex fErrorLock;
  std::string fOpenError;
};

}  // namespace tvx::usb
