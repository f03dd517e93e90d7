#include "usb/USB.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "platform/Deadline.h"
#include "platform/ExceptionHandler.h"
#include "platform/Tick.h"
#include "usb/USBThread.h"

namespace tvx::usb {

namespace {

// Keeps a synchronous reader registered on its input endpoint, also when an exception passes.
class DirectReadScope {
 public:
  explicit DirectReadScope(TEndPoint& endPoint) : fEndPoint(endPoint) {
    fEndPoint.DirectRead(true);
  }
  ~DirectReadScope() { fEndPoint.DirectRead(false); }
  DirectReadScope(const DirectReadScope&) = delete;
  DirectReadScope& operator=(const DirectReadScope&) = delete;

 private:
  TEndPoint& fEndPoint;
};

}  // namespace

TUSB::TUSB(platform::TComponent* aOwner) : TComponent(aOwner) {}

TUSB::~TUSB() {
  // A subclass has unregistered and closed already; this covers a direct TUSB subclass that
  // did not, before the members go.
  UnregisterNotification();
  TUSB::Close();
}

void TUSB::SetVendorID(uint16_t value) {
  if (!Connected()) fVendorID.store(value);
}

void TUSB::SetProductID(uint16_t value) {
  if (!Connected()) fProductID.store(value);
}

std::string TUSB::VIDPID() const {
  char text[32];
  std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", VendorID(), ProductID());
  return text;
}

uint32_t TUSB::CompletePackageCount() const {
  uint32_t sum = 0;
  for (const auto& endPoint : fEndPointList.Snapshot())
    sum += endPoint->CompletePackageCount();
  return sum;
}

uint32_t TUSB::CompleteByteCount() const {
  uint32_t sum = 0;
  for (const auto& endPoint : fEndPointList.Snapshot())
    sum += endPoint->CompleteByteCount();
  return sum;
}

std::string TUSB::DeviceName() const {
  std::lock_guard lock(fNameLock);
  return fDeviceName;
}

void TUSB::NoteOpened() {
  fNoticesBeforeOpen.store(platform::DeviceNotifier::Instance().Posted());
}

void TUSB::SetDeviceName(const std::string& name) {
  // Set as an open begins: notices posted until now concern what was there before it.
  NoteOpened();
  std::lock_guard lock(fNameLock);
  fDeviceName = name;
  fConnected.store(!name.empty());
}

bool TUSB::GetDeviceList(int& Index, std::string& DeviceName) {
  for (;;) {
    if (!GetDevicePath(Index, true, DeviceName)) return false;
    if (MatchesVIDPID(DeviceName)) return true;
    ++Index;
  }
}

bool TUSB::GetDevicePath(int MemberIndex, bool /*PresentOnly*/, std::string& DevicePath) {
  // Linux keeps no record of absent interfaces, so both kinds of set hold the present ones.
  platform::TGUID guid{};
  GetInterfaceGuid(guid);
  const auto interfaces = platform::Hid().Enumerate(guid);
  if (MemberIndex < 0 || static_cast<size_t>(MemberIndex) >= interfaces.size()) return false;
  DevicePath = interfaces[static_cast<size_t>(MemberIndex)].path;
  return true;
}

bool TUSB::MatchesVIDPID(const std::string& DevicePath) const {
  return DevicePath.find("#" + VIDPID() + "#") != std::string::npos;
}

void TUSB::Close() {
  std::lock_guard openClose(fOpenCloseLock);
  fGate.BeginClose([this] { WakeTransfers(); });
  if (fThread) {
    fThread->Terminate();
    {
      std::lock_guard lock(fEventLock);
      if (fTerminateEvent) fTerminateEvent->Set();
    }
    fThread.reset();  // its destructor waits for it
  }
  {
    std::lock_guard lock(fEventLock);
    fDataReceiveEvent.reset();
    fTerminateEvent.reset();
  }
  ClosePipe(fControlPipe);
  fEndPointList.DestroyAll();
  const bool wasConnected = Connected();
  SetDeviceName("");
  fGate.EndClose();
  // Inside the handler Connected is already false.
  if (wasConnected) OnDisconnected.Call(this);
}

void TUSB::WakeTransfers() {
  for (const auto& endPoint : fEndPointList.Snapshot()) {
    if (endPoint->ReadEvent() != nullptr) endPoint->ReadEvent()->Set();
    if (endPoint->WriteFinishEvent() != nullptr) endPoint->WriteFinishEvent()->Set();
  }
}

bool TUSB::Write(uint8_t EndPointAdress, const uint8_t* Buffer, uint16_t DataSize, bool WaitFor) {
  TransferScope transfer(fGate);
  if (!transfer || !Connected()) return false;
  const auto endPoint = fEndPointList.FindByParams(EndPointAdress, dWrite);
  if (!endPoint) return false;

  // With nothing queued the report goes out on this thread, as it would have next anyway.
  if (endPoint->TryWriteInline(Buffer, DataSize)) return !WaitFor || !fGate.Closing();

  // The writer starts no write while a caller appends; the caller waits for one in progress.
  endPoint->LockWrite().store(true);
  while (endPoint->InWrite())
    platform::Sleep(0);
  endPoint->Packages().Add(TPackage::CreateNew(Buffer, DataSize));
  endPoint->LockWrite().store(false);
  endPoint->WriteStartEvent()->Set();
  if (!WaitFor) return true;

  // True once the queue is empty: the writer has made its attempts (lost ones included).
  bool result = true;
  while (endPoint->Packages().Available()) {
    if (fGate.Closing()) return false;
    result = platform::WaitForEither(*endPoint->WriteFinishEvent(), *endPoint->TerminateEvent(),
                                     platform::kInfinite) == platform::WaitResult::kFirst;
  }
  return result && !fGate.Closing();
}

bool TUSB::Read(uint8_t EndPointAdress, uint8_t* Buffer, uint16_t MaxReadBufferSize,
                uint16_t& DataSize, uint32_t Timeout) {
  TransferScope transfer(fGate);
  if (!transfer || !Connected()) return false;
  const auto endPoint = fEndPointList.FindByParams(EndPointAdress, dRead);
  if (!endPoint) return false;

  DirectReadScope directRead(*endPoint);
  const platform::Deadline deadline(Timeout);
  for (;;) {
    const auto status =
        endPoint->ReadDirect(Buffer, MaxReadBufferSize, DataSize, deadline.RemainingMs());
    if (status == platform::IoStatus::kOk) return true;
    // A report that arrived before a close still counts.
    if (fGate.Closing()) return endPoint->TakeQueued(Buffer, MaxReadBufferSize, DataSize);
    // Only a close ends the wait early.
    if (status != platform::IoStatus::kCancelled || deadline.Expired()) return false;
  }
}

bool TUSB::WriteAndRead(uint8_t WriteEndPointAdress, const uint8_t* WriteBuffer,
                        uint16_t WriteDataSize, uint8_t ReadEndPointAdress, uint8_t* ReadBuffer,
                        uint16_t MaxReadBufferSize, uint16_t& ReadDataSize, uint32_t ReadTimeout) {
  TransferScope transfer(fGate);
  if (!transfer) return false;
  const auto endPoint = fEndPointList.FindByParams(ReadEndPointAdress, dRead);
  if (!endPoint) return false;
  // Raised before the write, so that an answer that comes before Read waits still wakes it.
  DirectReadScope directRead(*endPoint);
  if (!Write(WriteEndPointAdress, WriteBuffer, WriteDataSize, false)) return false;
  return Read(ReadEndPointAdress, ReadBuffer, MaxReadBufferSize, ReadDataSize, ReadTimeout);
}

void TUSB::Purge(uint8_t EndPointAdress) {
  TransferScope transfer(fGate);
  if (!transfer) return;
  const auto endPoint = fEndPointList.FindByParams(EndPointAdress, dRead);
  if (endPoint) endPoint->Purge();
}

void TUSB::SignalDataReceived() {
  std::lock_guard lock(fEventLock);
  if (fDataReceiveEvent) fDataReceiveEvent->Set();
}

bool TUSB::WaitForDataReceived() {
  platform::Event* dataReceived;
  platform::Event* terminate;
  {
    std::lock_guard lock(fEventLock);
    dataReceived = fDataReceiveEvent.get();
    terminate = fTerminateEvent.get();
  }
  // Both live until Close has stopped this thread.
  if (dataReceived == nullptr || terminate == nullptr) return false;
  return platform::WaitForEither(*dataReceived, *terminate, platform::kInfinite) ==
         platform::WaitResult::kFirst;
}

void TUSB::StartDispatch() {
  {
    std::lock_guard lock(fEventLock);
    fTerminateEvent = std::make_unique<platform::Event>();
    fDataReceiveEvent = std::make_unique<platform::Event>();
  }
  fThread = std::make_unique<TUSBThread>(this);
}

bool TUSB::RegisterNotification() {
  if (fRegisterDeviceNotification != 0) return true;
  fRegisterDeviceNotification = platform::DeviceNotifier::Instance().Register(
      [this](const platform::DeviceNotice& notice) { NotifyWndProc(notice); });
  return fRegisterDeviceNotification != 0;
}

bool TUSB::UnregisterNotification() {
  if (fRegisterDeviceNotification != 0) {
    platform::DeviceNotifier::Instance().Unregister(fRegisterDeviceNotification);
    fRegisterDeviceNotification = 0;
  }
  return true;
}

void TUSB::NotifyWndProc(const platform::DeviceNotice& notice) {
  TDevBroadcastDeviceInterface broadcast;
  GetInterfaceGuid(broadcast.dbcc_classguid);
  broadcast.dbcc_name = notice.path;
  TMessage message;
  message.Msg = WM_DEVICECHANGE;
  message.WParam = notice.kind == platform::DeviceNotice::Kind::kArrival ? DBT_DEVICEARRIVAL
                                                                         : DBT_DEVICEREMOVECOMPLETE;
  message.LParam = &broadcast;
  fRemovalSequence = notice.kind == platform::DeviceNotice::Kind::kRemoval ? notice.sequence : 0;
  try {
    HandleDeviceChange(message);
  } catch (...) {
    platform::HandleException(std::current_exception());
  }
  fRemovalSequence = 0;
}

void TUSB::HandleDeviceChange(TMessage& Message) {
  if (Message.LParam == nullptr || Message.LParam->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    return;
  }
  if (Message.WParam == DBT_DEVICEARRIVAL) {
    // Every interface of the class, whatever its identifiers, connected or not.
    OnArrival.Call(this);
  } else if (Message.WParam == DBT_DEVICEREMOVECOMPLETE) {
    {
      // An open under way ends first: only then is it known which appearance it reached. A
      // removal posted before its pipes were there, delivered late, is that of an earlier one:
      // a station that restarted and is back on the same path stays open.
      std::lock_guard openClose(fOpenCloseLock);
      const bool stale = fRemovalSequence != 0 && fRemovalSequence <= fNoticesBeforeOpen.load();
      if (IsOwnDevice(*Message.LParam) && Connected() && !stale) Close();
    }
    OnRemoval.Call(this);
  }
}

}  // namespace tvx::usb
