#pragma once

#include "platform/Thread.h"

namespace tvx::usb {

class TEndPoint;

// The I/O thread of one endpoint: the reader loop for an input endpoint (highest priority, so
// that reports are taken from the device as they come), the writer loop for an output one.
class TEndPointThread final : public platform::TThread {
 public:
  explicit TEndPointThread(TEndPoint* aEndPoint);
  ~TEndPointThread() override;

 protected:
  void Execute() override;

 private:
  void RunReader();
  void RunWriter();

  TEndPoint* fEndPoint;
};

}  // namespace tvx::usb
