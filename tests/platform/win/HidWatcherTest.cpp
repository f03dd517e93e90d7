/*
 * Checks how Windows device broadcasts and HID listings become device notices. NoticeFromBroadcast
 * is tested alone on hand-built broadcasts; HidWatcher is then driven with scripted listings and
 * with messages sent to its hidden window. That window belongs to the thread that calls Wait, so
 * the tests give it a thread of its own, which passes out the handle through a promise. Wait tells
 * whether there is news, and Check collects it. The last test runs the system watcher inside
 * DeviceNotifier.
 */
#include <gtest/gtest.h>
#include <windows.h>
// dbt.h uses the types of windows.h.
#include <dbt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "platform/HidBackend.h"
#include "platform/win/DeviceNotices.h"
#include "platform/win/HidEnumeration.h"
#include "platform/win/HidWatcher.h"

namespace tvx::platform::win {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceNotice::Kind;

// Longest time a test waits for work started with std::async before it counts as hung.
constexpr auto kEnds = 20s;
const GUID kHid = ToGuid(kHidInterfaceGuid);

// A WM_DEVICECHANGE broadcast about one interface, as the system builds it.
class Broadcast {
 public:
  // The name runs past the end of the declared struct, so the size is computed from its offset.
  // Storage is in 64-bit words, rounded up, to keep the struct aligned. For L"PRESENT" that is 28
  // + 8 * 2 = 44 bytes, held in 6 words, while dbcc_size stays 44.
  Broadcast(const std::wstring& name, const GUID& interfaceClass = kHid,
            DWORD type = DBT_DEVTYP_DEVICEINTERFACE)
      : storage_((offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                  (name.size() + 1) * sizeof(wchar_t) + sizeof(uint64_t) - 1) /
                 sizeof(uint64_t)) {
    auto* broadcast = Get();
    broadcast->dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                              (name.size() + 1) * sizeof(wchar_t));
    broadcast->dbcc_devicetype = type;
    broadcast->dbcc_classguid = interfaceClass;
    std::memcpy(broadcast->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  }
  DEV_BROADCAST_DEVICEINTERFACE_W* Get() {
    return reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage_.data());
  }
  const DEV_BROADCAST_HDR* Header() { return reinterpret_cast<const DEV_BROADCAST_HDR*>(Get()); }

 private:
  std::vector<uint64_t> storage_;
};

const std::wstring kStationName =
    L"\\\\?\\HID#VID_16D0&PID_0B47#7&1A2B3C&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The form notices carry: kStationName as a narrow string in lower case.
const std::string kStationPath =
    "\\\\?\\hid#vid_16d0&pid_0b47#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Only a finished removal counts. A query or a pending removal may come while the device is still
// there, so neither gives a notice.
TEST(NoticeFromBroadcastTest, ArrivalsAndCompletedRemovalsOfHidInterfacesOnly) {
  struct Case {
    const char* name;
    WPARAM event;
    GUID interfaceClass;
    DWORD type;
    std::optional<Kind> expected;
  };
  const GUID other{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  const Case cases[] = {
      {"arrival", DBT_DEVICEARRIVAL, kHid, DBT_DEVTYP_DEVICEINTERFACE, Kind::kArrival},
      {"removal", DBT_DEVICEREMOVECOMPLETE, kHid, DBT_DEVTYP_DEVICEINTERFACE, Kind::kRemoval},
      {"query remove", DBT_DEVICEQUERYREMOVE, kHid, DBT_DEVTYP_DEVICEINTERFACE, std::nullopt},
      {"remove pending", DBT_DEVICEREMOVEPENDING, kHid, DBT_DEVTYP_DEVICEINTERFACE, std::nullopt},
      {"other class", DBT_DEVICEARRIVAL, other, DBT_DEVTYP_DEVICEINTERFACE, std::nullopt},
      {"handle", DBT_DEVICEARRIVAL, kHid, DBT_DEVTYP_HANDLE, std::nullopt},
  };
  for (const Case& c : cases) {
    Broadcast broadcast(kStationName, c.interfaceClass, c.type);
    const std::optional<DeviceNotice> notice =
        NoticeFromBroadcast(c.event, broadcast.Header(), kHid);
    if (!c.expected) {
      EXPECT_FALSE(notice) << c.name;
      continue;
    }
    ASSERT_TRUE(notice) << c.name;
    EXPECT_EQ(*notice, (DeviceNotice{*c.expected, kStationPath})) << c.name;
  }
  EXPECT_FALSE(NoticeFromBroadcast(DBT_DEVICEARRIVAL, nullptr, kHid));
}

TEST(NoticeFromBroadcastTest, TheNameEndsWithinTheBroadcastsOwnSize) {
  // The tail and its 0 are 6 characters. Taking them off dbcc_size leaves exactly kStationName,
  // though the tail is still in memory, so code that read on to the 0 would return a longer path.
  Broadcast broadcast(kStationName + L"#tail");
  // Without its 0 the name ends where the broadcast does.
  broadcast.Get()->dbcc_size -= static_cast<DWORD>(6 * sizeof(wchar_t));
  const auto notice = NoticeFromBroadcast(DBT_DEVICEARRIVAL, broadcast.Header(), kHid);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->path, kStationPath);

  // Too short for any name.
  broadcast.Get()->dbcc_size =
      static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  EXPECT_FALSE(NoticeFromBroadcast(DBT_DEVICEARRIVAL, broadcast.Header(), kHid));
}

// A lister that gives the listings in turn and then the last one again.
HidWatcher::Lister Listings(std::vector<std::vector<std::string>> listings) {
  // The position lives inside the lambda, hence mutable. Two listings are given as 0, 1, 1 and so
  // on; there must be at least one, or size() - 1 would wrap around.
  return [listings = std::move(listings), next = size_t{0}]() mutable {
    const auto& listing = listings[std::min(next, listings.size() - 1)];
    ++next;
    return listing;
  };
}

// The baseline is {a, b} and the next listing {b, c}, so Wait has news at once, without any
// broadcast. Check empties the list, which is why the second Wait finds none.
TEST(HidWatcherTest, TheFirstWaitReportsWhatChangedSinceTheWatcherWasMade) {
  HidWatcher watcher(Listings({{"a", "b"}, {"b", "c"}}));
  Event wake;
  EXPECT_TRUE(watcher.Wait(wake, 0));
  std::vector<DeviceNotice> notices;
  watcher.Check(notices);
  EXPECT_EQ(notices, (std::vector<DeviceNotice>{{Kind::kRemoval, "a"}, {Kind::kArrival, "c"}}));
  EXPECT_FALSE(watcher.Wait(wake, 0));
}

TEST(HidWatcherTest, BroadcastsToItsWindowBecomeNoticesOnceEach) {
  HidWatcher watcher(Listings({{"present"}}));
  Event wake;
  std::promise<HWND> window;
  std::atomic<bool> stop{false};
  std::vector<DeviceNotice> notices;
  // The notification thread: the window is its own, and only its Wait receives broadcasts.
  std::thread thread([&] {
    // The first Wait makes the window on this thread, so the handle can be read only after it.
    watcher.Wait(wake, 0);
    window.set_value(watcher.Window());
    while (!stop.load()) {
      if (watcher.Wait(wake, kInfinite)) watcher.Check(notices);
    }
  });
  const HWND target = window.get_future().get();
  ASSERT_NE(target, nullptr) << "no window registered for device broadcasts";

  struct Sent {
    WPARAM event;
    std::wstring name;
  };
  const Sent sent[] = {
      {DBT_DEVICEARRIVAL, L"PRESENT"},  // known already
      {DBT_DEVICEARRIVAL, kStationName},        {DBT_DEVICEQUERYREMOVE, kStationName},
      {DBT_DEVICEARRIVAL, kStationName},  // repeated
      {DBT_DEVICEREMOVECOMPLETE, kStationName}, {DBT_DEVICEREMOVECOMPLETE, L"never-there"},
  };
  for (const Sent& s : sent) {
    // The message carries a pointer to this local, which works because the send waits for the
    // receiver.
    Broadcast broadcast(s.name);
    DWORD_PTR answer = 0;
    // Returns once the notification thread's Wait has handled it.
    EXPECT_NE(
        SendMessageTimeoutW(target, WM_DEVICECHANGE, s.event,
                            reinterpret_cast<LPARAM>(broadcast.Get()), SMTO_BLOCK, 20000, &answer),
        0);
    // TRUE is also the answer that grants a query to remove.
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  }
  // Stop is set before the wake. In the other order the thread could use up the wake, still read
  // false and wait forever.
  stop.store(true);
  wake.Set();
  thread.join();
  // Takes what the loop left uncollected; after the join no other thread touches the watcher or
  // the list.
  watcher.Check(notices);
  EXPECT_EQ(notices, (std::vector<DeviceNotice>{{Kind::kArrival, kStationPath},
                                                {Kind::kRemoval, kStationPath}}));
  // The thread has ended and took its window along.
  EXPECT_FALSE(IsWindow(target));
}

// A timeout and a wake both return false, as only news gives true. The final TryConsume shows that
// Wait used up the wake signal, so it cannot end a later wait too early.
TEST(HidWatcherTest, WakeEndsAWaitWithoutNews) {
  HidWatcher watcher;
  Event wake;
  auto waited = std::async(std::launch::async, [&] {
    const bool first = watcher.Wait(wake, 0);
    const bool brief = watcher.Wait(wake, 20);
    wake.Set();
    const bool woken = watcher.Wait(wake, kInfinite);
    return !first && !brief && !woken && !wake.TryConsume();
  });
  ASSERT_EQ(waited.wait_for(kEnds), std::future_status::ready);
  EXPECT_TRUE(waited.get());
  std::vector<DeviceNotice> notices;
  watcher.Check(notices);
  EXPECT_TRUE(notices.empty());
}

// Windows lets only the owning thread destroy a window, so a destructor on another thread can
// merely ask for it.
TEST(HidWatcherTest, AWatcherDestroyedOffItsWindowsRunningThreadClosesTheWindowThere) {
  auto watcher = std::make_unique<HidWatcher>(Listings({{}}));
  Event wake;
  std::promise<HWND> window;
  std::promise<void> destroyed;
  std::future<void> gone = destroyed.get_future();
  std::atomic<bool> closed{false};
  std::thread thread([&] {
    watcher->Wait(wake, 0);
    const HWND own = watcher->Window();
    window.set_value(own);
    // The thread stays alive but handles no messages while the destructor runs. A destructor that
    // waited for the window to close would hang here.
    gone.wait();
    // The close the destructor asked for arrives here.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
      DispatchMessageW(&message);
    // Asked before the thread ends, because its end would destroy the window anyway and hide a
    // missing close.
    closed.store(!IsWindow(own));
  });
  const HWND target = window.get_future().get();
  watcher.reset();
  destroyed.set_value();
  thread.join();
  ASSERT_NE(target, nullptr);
  EXPECT_TRUE(closed.load());
}

TEST(HidWatcherTest, TheNotifierStartsAndStopsTheSystemWatcher) {
  // Its thread makes the window; the watcher goes after that thread has ended.
  DeviceNotifier notifier;
  // Runs apart from the test thread, so a notifier that fails to stop shows up as a timeout.
  auto stopped = std::async(std::launch::async, [&] {
    const auto registration = notifier.Register([](const DeviceNotice&) {});
    notifier.WaitIdle();
    notifier.Unregister(registration);
  });
  EXPECT_EQ(stopped.wait_for(kEnds), std::future_status::ready);
}

}  // namespace
}  // namespace tvx::platform::win
