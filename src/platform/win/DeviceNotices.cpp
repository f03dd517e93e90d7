/*
 * Turns Windows device broadcasts and whole interface listings into one sequence of arrivals and
 * removals. NoticeFromBroadcast decodes a single message, and PresentInterfaces compares the
 * notice or a listing with the paths it holds and appends only the differences to the caller's
 * vector. Paths are compared byte for byte, so listings need the same lower case UTF-8 as the
 * notices.
 */
#include "platform/win/DeviceNotices.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>

#include "platform/win/WinText.h"

namespace tvx::platform::win {

namespace {

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

std::optional<DeviceNotice> NoticeFromBroadcast(WPARAM event, const DEV_BROADCAST_HDR* header,
                                                const GUID& interfaceClass) {
  DeviceNotice::Kind kind;
  if (event == DBT_DEVICEARRIVAL) {
    kind = DeviceNotice::Kind::kArrival;
  } else if (event == DBT_DEVICEREMOVECOMPLETE) {
    kind = DeviceNotice::Kind::kRemoval;
  } else {
    return std::nullopt;
  }
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size <= kNameOffset) {
    return std::nullopt;
  }
  // Relies on the checks above: the type tells which structure the header begins, and the size
  // that it reaches past the fixed part.
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  if (!IsEqualGUID(broadcast->dbcc_classguid, interfaceClass)) return std::nullopt;
  // The name runs to its 0 or to the end of the broadcast, whichever comes first.
  const size_t capacity = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
  const std::string path = LowerAscii(
      ToUtf8(std::wstring_view(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, capacity))));
  if (path.empty()) return std::nullopt;
  return DeviceNotice{kind, path};
}

void PresentInterfaces::Apply(DeviceNotice notice, std::vector<DeviceNotice>& changes) {
  const auto it = std::find(paths_.begin(), paths_.end(), notice.path);
  if (notice.kind == DeviceNotice::Kind::kArrival) {
    if (it != paths_.end()) return;
    paths_.push_back(notice.path);
  } else {
    if (it == paths_.end()) return;
    paths_.erase(it);
  }
  changes.push_back(std::move(notice));
}

void PresentInterfaces::Reconcile(std::vector<std::string> listing,
                                  std::vector<DeviceNotice>& changes) {
  // With a and b held and b and c listed, this reports a removed and then c arrived.
  for (const std::string& path : paths_) {
    if (!Contains(listing, path)) changes.push_back({DeviceNotice::Kind::kRemoval, path});
  }
  for (const std::string& path : listing) {
    if (!Contains(paths_, path)) changes.push_back({DeviceNotice::Kind::kArrival, path});
  }
  // Replaced last, because both loops need the old paths.
  paths_ = std::move(listing);
}

}  // namespace tvx::platform::win
