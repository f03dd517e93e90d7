#pragma once

#include <windows.h>
// dbt.h uses the types of windows.h.
#include <dbt.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/win/DeviceNotices.h"

namespace tvx::platform::win {

// Learns of HID arrivals and removals from the system's device broadcasts, which go to a
// window: on its first Wait the watcher creates a message-only window on the notification
// thread and registers it for the HID interface class; Wait pumps that thread's messages.
//
// The window belongs to the thread that ran Wait; only that thread can destroy it. The
// notifier destroys the watcher after its thread has ended, and the system destroyed the
// thread's windows then; a watcher destroyed on the window's own thread destroys it itself.
// Should that thread still run, the window is told to close there and no longer reaches the
// watcher.
class HidWatcher final : public HotplugWatcher {
 public:
  using Lister = std::function<std::vector<std::string>()>;

  // How often the present interfaces are listed when no window could be registered.
  static constexpr uint32_t kRescanMs = 1000;

  // Takes the first listing, on the caller's thread: what is there now is never reported.
  // Without a lister, the present interfaces of the HID class.
  explicit HidWatcher(Lister lister = {});
  ~HidWatcher() override;
  HidWatcher(const HidWatcher&) = delete;
  HidWatcher& operator=(const HidWatcher&) = delete;

  bool Wait(Event& wake, uint32_t timeoutMs) override;
  uint32_t IntervalMs() const override { return kInfinite; }
  void Check(std::vector<DeviceNotice>& notices) override;

  // The window the broadcasts go to; null before the first Wait or when none could be made.
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Start();
  void Pump();
  void Rescan();
  void OnBroadcast(WPARAM event, const DEV_BROADCAST_HDR* header);
  bool News() const { return !pending_.empty() || rescan_; }

  Lister lister_;
  PresentInterfaces present_;
  std::vector<DeviceNotice> pending_;
  bool started_ = false;
  // A broadcast was lost for lack of memory: the next check compares a fresh listing.
  bool rescan_ = false;
  HWND window_ = nullptr;
  HDEVNOTIFY registration_ = nullptr;
};

}  // namespace tvx::platform::win
