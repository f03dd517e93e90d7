#pragma once

#include "platform/Thread.h"

namespace tvx::usb {

class TUSB;

// Hands data that nobody reads synchronously to the component's OnDataReceived, on the
// user-interface thread when the component's SyncDataReceived says so.
class TUSBThread final : public platform::TThread {
 public:
  explicit TUSBThread(TUSB* aUSB);
  ~TUSBThread() override;

 protected:
  void Execute() override;

 private:
  void DispatchData();

  TUSB* fUSB;
  int fEndPointIndex = -1;
};

}  // namespace tvx::usb
