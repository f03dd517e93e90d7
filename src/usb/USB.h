#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Component.h"
#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "platform/EventSlot.h"
#include "platform/HidBackend.h"
#include "usb/EndPointList.h"
#include "usb/TransferGate.h"
#include "usb/Types.h"

namespace tvx::usb {

class TUSBThread;

// Device-change notices in the shape the component handles them.
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

struct TDevBroadcastDeviceInterface {
  uint32_t dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  platform::TGUID dbcc_classguid{};
  std::string dbcc_name;
};

struct TMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  const TDevBroadcastDeviceInterface* LParam = nullptr;
  intptr_t Result = 0;
};

using TDataReceivedEvent = platform::EventSlot<platform::TObject*, TEndPoint*>;
using TNotifySlot = platform::EventSlot<platform::TObject*>;

// One USB device: finds device interfaces by vendor and product identifier, keeps the endpoints
// of the device it has open, offers synchronous transfers by endpoint number, and reports the
// arrival and removal of interfaces of its class. What depends on the kind of device is left to
// a subclass.
//
// Notices arrive on the platform's notification thread, so a component that was constructed on
// a worker thread without a message loop still hears of its device. The removal of its own
// device closes it there: transfers in progress on other threads then end promptly with false,
// and only afterwards are the endpoints freed.
class TUSB : public platform::TComponent {
 public:
  explicit TUSB(platform::TComponent* aOwner);
  ~TUSB() override;

  // Properties.
  bool Connected() const { return fConnected.load(); }
  bool SyncDataReceived() const { return fSyncDataReceived.load(); }
  void SetSyncDataReceived(bool value) { fSyncDataReceived.store(value); }
  bool DropReceivedPackages() const { return fDropReceivedPackages.load(); }
  void SetDropReceivedPackages(bool value) { fDropReceivedPackages.store(value); }
  uint16_t VendorID() const { return fVendorID.load(); }
  uint16_t ProductID() const { return fProductID.load(); }
  // Ignored while connected.
  void SetVendorID(uint16_t value);
  void SetProductID(uint16_t value);
  // "vid_16d0&pid_0b47": both identifiers as four lower-case hexadecimal digits.
  std::string VIDPID() const;
  TEndPointList& EndPointList() { return fEndPointList; }
  std::string ManufacturerStr() { return QueryManufacturerStr(); }
  std::string ProductStr() { return QueryProductStr(); }
  std::string SerialNumberStr() { return QuerySerialNumberStr(); }
  uint32_t CompletePackageCount() const;
  uint32_t CompleteByteCount() const;
  std::string DeviceName() const;

  // Event slots; Sender is the component.
  TNotifySlot OnArrival;
  TNotifySlot OnRemoval;
  TDataReceivedEvent OnDataReceived;
  TNotifySlot OnConnected;
  TNotifySlot OnDisconnected;

  // The next present interface of the component's class, at member index Index or later,
  // whose path carries the identifiers. The caller adds 1 to Index for the next one.
  bool GetDeviceList(int& Index, std::string& DeviceName);

  virtual bool Open(const std::string& aDeviceName) = 0;
  // Closes the device in any state; settings and event slots stay.
  virtual void Close();
  // Endpoint numbers are without the direction bit; the operation gives the direction.
  // With nothing queued and the writer idle the packet goes out on the caller's thread, so even
  // without WaitFor the call may take up to the packet's write limit (50 ms).
  virtual bool Write(uint8_t EndPointAdress, const uint8_t* Buffer, uint16_t DataSize,
                     bool WaitFor);
  virtual bool Read(uint8_t EndPointAdress, uint8_t* Buffer, uint16_t MaxReadBufferSize,
                    uint16_t& DataSize, uint32_t Timeout);
  bool WriteAndRead(uint8_t WriteEndPointAdress, const uint8_t* WriteBuffer, uint16_t WriteDataSize,
                    uint8_t ReadEndPointAdress, uint8_t* ReadBuffer, uint16_t MaxReadBufferSize,
                    uint16_t& ReadDataSize, uint32_t ReadTimeout);
  void Purge(uint8_t EndPointAdress);

  // What endpoints and the dispatch thread need of their component.
  virtual std::unique_ptr<platform::HidPipe> OpenPipe(uint8_t Adress, TDirection Direction,
                                                      TTransferMode TransferMode) = 0;
  static void ClosePipe(std::unique_ptr<platform::HidPipe>& Pipe) { Pipe.reset(); }
  void SignalDataReceived();
  // The dispatch thread's waits; false once the component is closing.
  bool WaitForDataReceived();

 protected:
  virtual std::string QueryManufacturerStr() = 0;
  virtual std::string QueryProductStr() = 0;
  virtual std::string QuerySerialNumberStr() = 0;
  virtual bool IsOwnDevice(const TDevBroadcastDeviceInterface& Broadcast) = 0;
  virtual void GetInterfaceGuid(platform::TGUID& Guid) = 0;
  virtual void HandleDeviceChange(TMessage& Message);

  bool RegisterNotification();
  bool UnregisterNotification();

  // For a subclass's Open.
  std::recursive_mutex& OpenCloseLock() { return fOpenCloseLock; }
  void SetDeviceName(const std::string& name);
  // Once an open's pipes are there: the removals posted until then concern an earlier appearance
  // of the device, also one that left while the open was under way.
  void NoteOpened();
  // Creates the terminate and data-received events and starts the dispatch thread.
  void StartDispatch();

  std::unique_ptr<platform::HidPipe> fControlPipe;

 private:
  void NotifyWndProc(const platform::DeviceNotice& notice);
  bool GetDevicePath(int MemberIndex, bool PresentOnly, std::string& DevicePath);
  bool MatchesVIDPID(const std::string& DevicePath) const;
  // Ends the waits of transfers in progress so that Close need not wait for their time-outs.
  void WakeTransfers();

  mutable std::mutex fNameLock;
  std::string fDeviceName;
  std::atomic<bool> fConnected{false};
  std::atomic<bool> fSyncDataReceived{true};
  std::atomic<bool> fDropReceivedPackages{false};
  std::atomic<uint16_t> fVendorID{0};
  std::atomic<uint16_t> fProductID{0};
  TEndPointList fEndPointList;
  std::unique_ptr<TUSBThread> fThread;
  std::mutex fEventLock;  // the reader threads signal the data-received event
  std::unique_ptr<platform::Event> fTerminateEvent;
  std::unique_ptr<platform::Event> fDataReceiveEvent;
  platform::DeviceNotifier::Registration fRegisterDeviceNotification = 0;
  std::atomic<uint64_t> fNoticesBeforeOpen{0};
  // Of the removal notice being handled, 0 for none; the notification thread's own.
  uint64_t fRemovalSequence = 0;
  std::recursive_mutex fOpenCloseLock;
  TransferGate fGate;
};

}  // namespace tvx::usb
