#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/HidBackend.h"

namespace tvx::platform::hidraw {

struct HidrawConfig {
  std::string sysfsRoot = "/sys";  // holds class/hidraw/*
  std::string devRoot = "/dev";    // holds the hidrawN nodes
  // Right after an arrival udev may not yet have granted access: how long EACCES is retried.
  uint32_t accessRetryMs = 1000;
  // open(2); tests put another in its place.
  std::function<int(const char* path, int flags)> open;
};

// Real HID devices through hidraw, found in sysfs.
std::unique_ptr<HidBackend> CreateHidrawBackend(HidrawConfig config);

}  // namespace tvx::platform::hidraw
