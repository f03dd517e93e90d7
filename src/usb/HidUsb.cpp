#include "usb/HidUsb.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <vector>

#include "platform/SystemError.h"

namespace tvx::usb {

namespace {

// The HID driver's input buffer count that the component asks for.
constexpr uint32_t kInputBuffers = 512;

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

THidUsb::THidUsb(platform::TComponent* aOwner) : TUSB(aOwner) {
  fCapabilities = {};
  // Watch HID arrivals and removals from construction on, connected or not.
  RegisterNotification();
}

THidUsb::~THidUsb() {
  // No notice may reach a component that is half destroyed.
  UnregisterNotification();
  THidUsb::Close();
}

std::string THidUsb::OpenError() const {
  std::lock_guard lock(fErrorLock);
  return fOpenError;
}

bool THidUsb::Open(const std::string& aDeviceName) {
  std::lock_guard lock(OpenCloseLock());
  if (Connected()) return true;
  {
    std::lock_guard errorLock(fErrorLock);
    fOpenError.clear();
  }
  bool opened = false;
  bool newHold = false;
  try {
    newHold = !fHold || !EqualIgnoringAsciiCase(fHeldPath, aDeviceName);
    if (newHold) {
      fHold.reset();
      fHeldPath.clear();
      std::string error;
      fHold = platform::Hid().Hold(aDeviceName, error);
      if (!fHold) {
        std::lock_guard errorLock(fErrorLock);
        fOpenError = error;
        return false;
      }
      fHeldPath = aDeviceName;
    }
    opened = OpenLocked(aDeviceName);
  } catch (const std::system_error& e) {
    // A thread that could not start, say; the library's own text is English.
    std::lock_guard errorLock(fErrorLock);
    if (fOpenError.empty())
      fOpenError = "Gerät kann nicht geöffnet werden: " + platform::SystemErrorText(e.code());
  } catch (const std::exception& e) {
    std::lock_guard errorLock(fErrorLock);
    if (fOpenError.empty()) fOpenError = e.what();
  }
  if (!opened) {
    // Cleared first, so that Close calls no OnDisconnected for a device that never opened.
    SetDeviceName("");
    Close();
    // A station held since an earlier open stays held while it is away.
    if (newHold) {
      fHold.reset();
      fHeldPath.clear();
    }
    return false;
  }
  if (Connected()) StartDispatch();
  return Connected();
}

bool THidUsb::OpenLocked(const std::string& aDeviceName) {
  SetDeviceName(aDeviceName);
  fControlPipe = OpenPipe(0, dRead, tmControl);
  if (!fControlPipe) return false;
  // Unreadable capabilities do not fail the open; with report lengths of 0 nothing can be
  // exchanged, which the caller's first exchange finds out.
  ReadCapabilities();
  if (!fControlPipe->SetNumInputBuffers(kInputBuffers)) return false;
  if (fCapabilities.InputReportByteLength > kMaxTransferSize ||
      fCapabilities.OutputReportByteLength > kMaxTransferSize) {
    std::lock_guard errorLock(fErrorLock);
    fOpenError = "Die Berichtslänge des Geräts ist zu groß.";
    return false;
  }
  EndPointList().Add(
      TEndPoint::CreateDirect(this, 0x81, tmInterrupt, fCapabilities.InputReportByteLength));
  EndPointList().Add(
      TEndPoint::CreateDirect(this, 0x01, tmInterrupt, fCapabilities.OutputReportByteLength));
  NoteOpened();
  // Synchronous exchanges already work inside the handler.
  OnConnected.Call(this);
  return true;
}

bool THidUsb::OpenWithSerialNumber(const std::string& SerialNumber) {
  int index = 0;
  std::string path;
  bool result = false;
  while (!result && GetDeviceList(index, path)) {
    if (Open(path) && SerialNumberStr() == SerialNumber) {
      result = Connected();
    } else {
      Close();
      ++index;
    }
  }
  return result;
}

void THidUsb::Close() {
  TUSB::Close();
}

bool THidUsb::Write(uint8_t EndPointAdress, const uint8_t* Buffer, uint16_t DataSize,
                    bool WaitFor) {
  if (EndPointAdress != 1 || DataSize >= kMaxTransferSize) return false;
  const uint16_t length = fCapabilities.OutputReportByteLength;
  // Identifier 0, the caller's bytes, zeros to the end of the report.
  std::vector<uint8_t> report(length, 0);
  if (Buffer != nullptr && length > 0) {
    std::copy_n(Buffer, std::min<size_t>(DataSize, length - 1u), report.begin() + 1);
  }
  return TUSB::Write(1, report.data(), length, WaitFor);
}

bool THidUsb::Read(uint8_t EndPointAdress, uint8_t* Buffer, uint16_t MaxReadBufferSize,
                   uint16_t& DataSize, uint32_t Timeout) {
  if (EndPointAdress != 1) return false;
  std::array<uint8_t, kMaxTransferSize> report;
  uint16_t size = 0;
  if (!TUSB::Read(1, report.data(), static_cast<uint16_t>(report.size()), size, Timeout)) {
    return false;
  }
  // The identifier byte is dropped, whatever its value.
  DataSize = std::min<uint16_t>(size > 0 ? static_cast<uint16_t>(size - 1) : 0, MaxReadBufferSize);
  std::copy_n(report.begin() + 1, DataSize, Buffer);
  return true;
}

std::unique_ptr<platform::HidPipe> THidUsb::OpenPipe(uint8_t Adress, TDirection Direction,
                                                     TTransferMode /*TransferMode*/) {
  const platform::PipeAccess access = Adress == 0          ? platform::PipeAccess::kControl
                                      : Direction == dRead ? platform::PipeAccess::kRead
                                                           : platform::PipeAccess::kWrite;
  std::string error;
  auto pipe = platform::Hid().Open(DeviceName(), access, error);
  if (!pipe) {
    std::lock_guard lock(fErrorLock);
    if (fOpenError.empty()) fOpenError = error;
  }
  return pipe;
}

bool THidUsb::ReadCapabilities() {
  fCapabilities = {};
  return fControlPipe && fControlPipe->GetCaps(fCapabilities);
}

std::string THidUsb::QueryString(platform::HidString which) {
  std::lock_guard lock(OpenCloseLock());
  std::string text;
  if (!Connected() || !fControlPipe || !fControlPipe->GetString(which, text)) return {};
  return text;
}

std::string THidUsb::QueryManufacturerStr() {
  return QueryString(platform::HidString::kManufacturer);
}
std::string THidUsb::QueryProductStr() {
  return QueryString(platform::HidString::kProduct);
}
std::string THidUsb::QuerySerialNumberStr() {
  return QueryString(platform::HidString::kSerialNumber);
}

bool THidUsb::IsOwnDevice(const TDevBroadcastDeviceInterface& Broadcast) {
  return Broadcast.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
         EqualIgnoringAsciiCase(Broadcast.dbcc_name, DeviceName());
}

void THidUsb::GetInterfaceGuid(platform::TGUID& Guid) {
  Guid = platform::kHidInterfaceGuid;
}

}  // namespace tvx::usb
