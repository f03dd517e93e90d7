#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/HidBackend.h"
#include "platform/win/UniqueHandle.h"

namespace tvx::platform::win {

// The report lengths the HID parser gives for an open collection; none when it cannot say.
std::optional<HidCaps> QueryCaps(HANDLE device);

// One handle on a HID collection, opened for overlapped I/O.
//
// Every transfer waits until its I/O has really ended before it returns, also after a time-out
// or a cancel: the buffer it handed to the driver is then never written after the call. A
// report that completes in the race with the cancel is delivered (and a cancel signal that was
// consumed for it is set again). A write that gives up is cancelled in the driver rather than
// left pending, so kOk means the report went out and anything else that it did not; nothing of
// the caller's outlives the call.
//
// Any failed read ends reading on the pipe: a HID read fails when the device or the handle can
// no longer deliver, and trying again would fail the same way at once.
//
// Destroying the pipe while another thread waits in a transfer ends that transfer (kFailed)
// and waits for it to return before the handle closes.
class WinHidPipe final : public HidPipe {
 public:
  // Throws std::system_error when the pipe's own events cannot be created.
  explicit WinHidPipe(UniqueHandle device);
  ~WinHidPipe() override;
  WinHidPipe(const WinHidPipe&) = delete;
  WinHidPipe& operator=(const WinHidPipe&) = delete;
  // Keeps the lock on its device as long as the pipe lives.
  void KeepAlive(std::shared_ptr<const void> held) { held_ = std::move(held); }

  IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) override;
  IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs, Event& cancel) override;
  bool GetCaps(HidCaps& caps) override;
  bool SetNumInputBuffers(uint32_t count) override;
  bool GetString(HidString which, std::string& text) override;

 private:
  class Use;
  struct Outcome {
    IoStatus status;
    DWORD bytes;
    DWORD error;
  };

  Outcome Transfer(bool read, void* data, DWORD length, uint32_t timeoutMs, Event& cancel);
  IoResult WaitForCancel(uint32_t timeoutMs, Event& cancel);

  std::shared_ptr<const void> held_;  // first in, last out: after the handle
  UniqueHandle device_;
  UniqueHandle closing_;           // manual reset: set once by the destructor
  UniqueHandle idle_;              // set by the last transfer to leave after closing_
  std::atomic<uint32_t> uses_{1};  // the pipe's own reference and one per transfer
  std::atomic<bool> gone_{false};
  DWORD inputLength_ = 0;
  DWORD outputLength_ = 0;
};

}  // namespace tvx::platform::win
