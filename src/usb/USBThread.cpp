#include "usb/USBThread.h"

#include "platform/Tick.h"
#include "usb/USB.h"

namespace tvx::usb {

namespace {
// How often the thread looks again for a handler while none is assigned.
constexpr uint32_t kIdleSleepMs = 10;
}  // namespace

TUSBThread::TUSBThread(TUSB* aUSB) : TThread(true), fUSB(aUSB) {
  Start();
}

TUSBThread::~TUSBThread() {
  Terminate();
  WaitFor();
}

void TUSBThread::Execute() {
  while (!Terminated()) {
    if (!fUSB->OnDataReceived.Assigned()) {
      platform::Sleep(kIdleSleepMs);
      continue;
    }
    if (!fUSB->WaitForDataReceived()) continue;
    fEndPointIndex = fUSB->EndPointList().HasPackages(dRead);
    while (fEndPointIndex >= 0 && !Terminated()) {
      if (fUSB->SyncDataReceived()) {
        Synchronize([this] { DispatchData(); });
      } else {
        DispatchData();
      }
      fEndPointIndex = fUSB->EndPointList().HasPackages(dRead);
    }
  }
}

void TUSBThread::DispatchData() {
  const auto endPoint = fUSB->EndPointList().Get(fEndPointIndex);
  if (!endPoint) return;
  if (fUSB->OnDataReceived.Call(fUSB, endPoint.get())) return;
  // The handler went away while data was being dispatched.
  while (fUSB->DropReceivedPackages() && endPoint->Packages().TakeOldest()) {
  }
}

}  // namespace tvx::usb
