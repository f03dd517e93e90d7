#include "platform/win/HidWatcher.h"

#include <algorithm>

#include "platform/Deadline.h"
#include "platform/Event.h"
#include "platform/win/HidEnumeration.h"

namespace tvx::platform::win {

namespace {

constexpr wchar_t kWindowClass[] = L"TvxHidNotices";

// Registers the window class once per process; a second registration finds it there.
bool RegisterWindowClass(WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HidWatcher* WatcherOf(HWND window) {
  return reinterpret_cast<HidWatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

HidWatcher::HidWatcher(Lister lister)
    : lister_(lister ? std::move(lister) : [] { return ListInterfacePaths(kHidInterfaceGuid); }),
      present_(lister_()) {}

HidWatcher::~HidWatcher() {
  if (registration_ != nullptr) UnregisterDeviceNotification(registration_);
  // A window that is gone, or a handle that names another window by now, is left alone.
  if (window_ == nullptr || !IsWindow(window_) || WatcherOf(window_) != this) return;
  if (GetWindowThreadProcessId(window_, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(window_);
    return;
  }
  // Another thread's window is closed by that thread, and reports to this watcher no more.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  PostMessageW(window_, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK HidWatcher::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  HidWatcher* watcher = WatcherOf(window);
  if (watcher != nullptr) {
    if (message == WM_DEVICECHANGE) {
      watcher->OnBroadcast(wParam, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
      return TRUE;
    }
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      watcher->window_ = nullptr;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void HidWatcher::Start() {
  started_ = true;
  if (RegisterWindowClass(&HidWatcher::WindowProc)) {
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
  }
  if (window_ != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ToGuid(kHidInterfaceGuid);
    registration_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration_ == nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }
  // Listed again only now that broadcasts come: what changed since the constructor's listing
  // is found here, and a broadcast that repeats it is dropped.
  Rescan();
}

bool HidWatcher::Wait(Event& wake, uint32_t timeoutMs) {
  if (!started_) {
    Start();
    if (News()) return true;
  }
  if (window_ == nullptr) {
    // No broadcasts: list again at a steady pace.
    if (WaitFor(wake, (std::min)(timeoutMs, kRescanMs))) return News();
    Rescan();
    return News();
  }
  const HANDLE wakeHandle = wake.Handle();
  const Deadline deadline(timeoutMs);
  for (;;) {
    Pump();
    if (News()) return true;
    // Wakes for messages that came after the last pump, which took every one there was.
    const DWORD result =
        MsgWaitForMultipleObjects(1, &wakeHandle, FALSE, deadline.RemainingMs(), QS_ALLINPUT);
    if (result == WAIT_OBJECT_0 + 1 && !deadline.Expired()) continue;
    Pump();
    return News();
  }
}

void HidWatcher::Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

void HidWatcher::Check(std::vector<DeviceNotice>& notices) {
  if (rescan_) Rescan();
  notices.insert(notices.end(), std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
  pending_.clear();
}

void HidWatcher::Rescan() {
  try {
    present_.Reconcile(lister_(), pending_);
    rescan_ = false;
  } catch (...) {
    rescan_ = true;
  }
}

void HidWatcher::OnBroadcast(WPARAM event, const DEV_BROADCAST_HDR* header) {
  // Runs inside the system's message dispatch, which no exception may cross.
  try {
    if (auto notice = NoticeFromBroadcast(event, header, ToGuid(kHidInterfaceGuid))) {
      present_.Apply(std::move(*notice), pending_);
    }
  } catch (...) {
    rescan_ = true;
  }
}

}  // namespace tvx::platform::win
