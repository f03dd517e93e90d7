#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/HidBackend.h"
#include "platform/hidraw/AccessAdvice.h"

namespace tvx::platform::hidraw {

struct HidrawConfig {
  std::string sysfsRoot = "/sys";  // holds class/hidraw/*
  std::string devRoot = "/dev";    // holds the hidrawN nodes
  // Holds etc/udev/rules.d, usr/lib/udev/rules.d and run/udev/data: where the advice for a
  // node that refuses this user looks.
  std::string systemRoot = "/";
  // One lock file per station path that holds it across its re-enumeration, for every user's
  // programs alike: a folder everyone may write to, as /run/lock. Where it cannot be used, only
  // the open node is locked.
  std::string lockRoot = "/run/lock";
  // Right after an arrival udev may not yet have granted access: how long EACCES is retried.
  uint32_t accessRetryMs = 1000;
  // open(2); tests put another in its place.
  std::function<int(const char* path, int flags)> open;
  // ioctl(2) on an open node, for its report descriptor where sysfs lacks it; tests put
  // another in its place.
  std::function<int(int fd, unsigned long request, void* argument)> ioctl;
  // Who asks, and the names of users and groups, for the advice; tests put others in place.
  std::function<Asker()> asker;
  NameOf nameOf;
};

// Real HID devices through hidraw, found in sysfs. Every open node is locked (flock) for this
// program, and every path it holds or opens is locked by its lock file.
std::unique_ptr<HidBackend> CreateHidrawBackend(HidrawConfig config);

}  // namespace tvx::platform::hidraw
