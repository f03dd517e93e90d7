#pragma once

#include <windows.h>
// dbt.h uses the types of windows.h.
#include <dbt.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceNotifier.h"

namespace tvx::platform::win {

// The notice one WM_DEVICECHANGE message gives: the arrival or completed removal of an
// interface of the class, its path in lower case UTF-8. Nothing for any other event, another
// kind of broadcast or another class.
std::optional<DeviceNotice> NoticeFromBroadcast(WPARAM event, const DEV_BROADCAST_HDR* header,
                                                const GUID& interfaceClass);

// The paths known to be present, so that every arrival and removal is told exactly once: a
// broadcast that repeats what a listing already showed is dropped.
class PresentInterfaces {
 public:
  explicit PresentInterfaces(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  // Appends the notice when it changes what is present.
  void Apply(DeviceNotice notice, std::vector<DeviceNotice>& changes);
  // Takes a fresh listing: what went is reported removed, then what came arrived.
  void Reconcile(std::vector<std::string> listing, std::vector<DeviceNotice>& changes);

 private:
  std::vector<std::string> paths_;
};

}  // namespace tvx::platform::win
