#pragma once

#include <algorithm>
#include <cstdint>

#include "device/Device.h"

namespace tvx::device {

// A device's progress run that ends however the walk that started it ends.
class ProgressRun {
 public:
  ProgressRun(TDevice& device, uint64_t max) : fDevice(device) {
    fDevice.StartProgress(static_cast<int>(std::min<uint64_t>(max, INT32_MAX)));
  }
  ~ProgressRun() { fDevice.StopProgress(); }
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;

 private:
  TDevice& fDevice;
};

}  // namespace tvx::device
