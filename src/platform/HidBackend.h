#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/DeviceNotifier.h"
#include "platform/Event.h"

namespace tvx::platform {

struct TGUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const TGUID&) const = default;
};

// The device-interface class of HID devices.
inline constexpr TGUID kHidInterfaceGuid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One HID interface as enumeration finds it. The path carries #vid_xxxx&pid_yyyy# in lower case
// and stays the same when the same device re-enumerates on the same port.
struct HidInterfaceInfo {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// Report lengths as the HID parser gives them: the longest report of each kind plus the
// identifier byte; 0 when the device has no report of that kind.
struct HidCaps {
  uint16_t InputReportByteLength = 0;
  uint16_t OutputReportByteLength = 0;
  uint16_t FeatureReportByteLength = 0;
  bool operator==(const HidCaps&) const = default;
};

enum class PipeAccess { kControl, kRead, kWrite };
enum class IoStatus { kOk, kCancelled, kTimedOut, kFailed };

struct IoResult {
  IoStatus status = IoStatus::kFailed;
  uint32_t bytes = 0;
};

enum class HidString { kManufacturer, kProduct, kSerialNumber };

// One open handle on a HID interface.
class HidPipe {
 public:
  virtual ~HidPipe() = default;

  // Blocks until one input report has arrived, the transfer failed, cancel is signalled (its
  // signal is consumed) or timeoutMs has passed (kInfinite: never; 0: only a report that is
  // there already). The report is delivered identifier byte first; at most buffer.size() bytes,
  // the rest of a longer report is lost. Once the device is gone a read fails once and later
  // reads wait for cancel or the time limit, so a reader loop never spins.
  virtual IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) = 0;

  // Writes one report, identifier byte first. Gives up after timeoutMs or when cancel is
  // signalled; the pipe keeps its own copy of an abandoned report, which may still go out.
  virtual IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                               Event& cancel) = 0;

  virtual bool GetCaps(HidCaps& caps) = 0;
  virtual bool SetNumInputBuffers(uint32_t count) = 0;
  // UTF-8 text of one of the device's strings, read anew at every call.
  virtual bool GetString(HidString which, std::string& text) = 0;
};

// Finds arrivals and removals for the notification thread, which alone calls it: Check runs
// when Wait said the system has news or IntervalMs has passed since the last check.
class HotplugWatcher {
 public:
  virtual ~HotplugWatcher() = default;
  // Blocks until the system may have news for Check (true), wake is signalled (its signal is
  // consumed) or timeoutMs has passed.
  virtual bool Wait(Event& wake, uint32_t timeoutMs) = 0;
  virtual uint32_t IntervalMs() const = 0;  // kInfinite: no periodic check
  virtual void Check(std::vector<DeviceNotice>& notices) = 0;
};

// Keeps an interface for this program while it lives (see HidBackend::Hold); empty, it holds
// nothing.
class HidHold {
 public:
  HidHold() = default;
  explicit HidHold(std::shared_ptr<const void> lock) : lock_(std::move(lock)) {}

 private:
  std::shared_ptr<const void> lock_;
};

// The operating system's side of HID: one implementation per platform (real devices) and one
// for the station simulator.
//
// A message for the user in error has the refusal in its first line and, where there is one,
// what to do about it in the lines after.
class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // Every present interface of the class, in a stable member-index order.
  virtual std::vector<HidInterfaceInfo> Enumerate(const TGUID& interfaceClass) = 0;

  // Opens the interface that has this path now (compared without regard to letter case).
  // nullptr on failure, with a message for the user in error; InUseText when another program
  // of ours holds the interface or has it open.
  virtual std::unique_ptr<HidPipe> Open(const std::string& path, PipeAccess access,
                                        std::string& error) = 0;

  // Holds the interface at path for this program until the hold is freed, also while it is off
  // the bus re-enumerating: another program of ours that asks for it meanwhile, to hold or to
  // open it, is refused. Holds and pipes of one back-end on one path share. std::nullopt, with
  // InUseText in error, when another program holds it.
  virtual std::optional<HidHold> Hold(const std::string& path, std::string& error) = 0;

  // nullptr when the back-end posts its notices to the notifier itself.
  virtual std::unique_ptr<HotplugWatcher> CreateWatcher() = 0;
};

// The message of Open when the system shows the device but does not let this user open it,
// as without the udev rule on Linux: the node and how to get access. Each platform words it
// as its own back-end does.
std::string NoAccessText(const std::string& node);

// The message of Open and Hold when another program has the interface.
std::string InUseText();

// A back-end's lock on one path: refused when another program has it. One that cannot be had
// at all (no lock folder, a file system without locks) holds nothing, and the open goes on
// without it.
struct PathLock {
  std::shared_ptr<const void> lock;
  bool refused = false;
};

// Hold of a back-end whose lockPath takes the path's lock: the hold, or InUseText in error.
std::optional<HidHold> HoldOf(const std::function<PathLock()>& lockPath, std::string& error);

// Real devices through the system's own HID interface: hidraw on Linux, hid.dll on Windows.
std::unique_ptr<HidBackend> CreateSystemHidBackend();

// The back-end in use; the first call without one installed picks real devices.
HidBackend& Hid();
// Replaces the back-end; the notification thread follows it. Returns the previous one.
std::unique_ptr<HidBackend> InstallHidBackend(std::unique_ptr<HidBackend> backend);

}  // namespace tvx::platform
