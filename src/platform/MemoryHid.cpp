/*
 * Plays a HID device in memory: two bounded queues under one mutex carry reports between the
 * host's pipes and the device's end. The pipes share ownership of that state, so it outlives the
 * device object. A transfer looks at its queue under the lock, waits outside the lock for an event
 * or the cancel signal, and looks again after waking. Send and Receive do not wait for room or
 * data. An event is just a hint to look; the queues and the plugged flag tell what has happened.
 */
#include "platform/MemoryHid.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/Deadline.h"

namespace tvx::platform {

struct MemoryHidDevice::State {
  explicit State(bool numbered) : numberedReports(numbered) {}

  const bool numberedReports;
  mutable std::mutex mutex;
  std::deque<std::vector<uint8_t>> toHost;
  std::deque<Request> toDevice;
  bool plugged = true;
  // Auto-reset: whoever takes an entry passes the signal on while more are left, so that every
  // waiter of several sees them.
  Event hostReadable;
  Event deviceReadable;
  // Set by Receive after it has freed a place, and by Unplug; a writer that finds the queue full
  // waits for it.
  Event deviceRoom;
};

namespace {

using State = MemoryHidDevice::State;

// Waits for ready; nullopt when it came, else how the transfer ends.
std::optional<IoResult> WaitForReady(Event& ready, Event& cancel, const Deadline& deadline) {
  switch (WaitForEither(ready, cancel, deadline.RemainingMs())) {
    case WaitResult::kFirst:
      return std::nullopt;
    case WaitResult::kSecond:
      return IoResult{IoStatus::kCancelled, 0};
    case WaitResult::kTimeout:
      break;
  }
  return IoResult{IoStatus::kTimedOut, 0};
}

IoResult WaitForCancel(uint32_t timeoutMs, Event& cancel) {
  if (WaitFor(cancel, timeoutMs)) return {IoStatus::kCancelled, 0};
  return {IoStatus::kTimedOut, 0};
}

class MemoryHidPipe final : public HidPipe {
 public:
  MemoryHidPipe(std::shared_ptr<State> state, std::optional<HidCaps> caps,
                MemoryHidDevice::StringReader strings)
      : state_(std::move(state)), caps_(caps), strings_(std::move(strings)) {}

  IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) override {
    // Without numbered reports one byte is kept for the leading 0: a 3-byte report arrives as 4
    // bytes, and a 1-byte buffer has no room for data.
    const size_t prefix = state_->numberedReports ? 0 : 1;
    // Once gone, a read fails once; later ones wait, so that a reader loop never spins.
    if (gone_ || buffer.size() <= prefix) return WaitForCancel(timeoutMs, cancel);
    // One deadline covers all rounds: a reader woken for a report that another pipe took first
    // goes on with the time that is left.
    Deadline deadline(timeoutMs);
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->toHost.empty()) {
          const std::vector<uint8_t> report = std::move(state_->toHost.front());
          state_->toHost.pop_front();
          if (!state_->toHost.empty()) state_->hostReadable.Set();
          if (prefix != 0) buffer[0] = 0;
          // A longer report is cut to the buffer and its rest is dropped, as the entry has left
          // the queue. Without numbered reports, 64 bytes read into a 33-byte buffer give 32 bytes
          // of data and a count of 33.
          const size_t n = std::min(report.size(), buffer.size() - prefix);
          std::copy_n(report.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(prefix));
          return {IoStatus::kOk, static_cast<uint32_t>(n + prefix)};
        }
        // Tested after the queue; the other way round, reports sent before the unplugging would be
        // lost.
        if (!state_->plugged) {
          gone_ = true;
          state_->hostReadable.Set();  // the other readers learn it too
          return {IoStatus::kFailed, 0};
        }
      }
      // A report that is there wins over the cancel signal.
      if (const auto ended = WaitForReady(state_->hostReadable, cancel, deadline)) return *ended;
    }
  }

  IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                       Event& cancel) override {
    Deadline deadline(timeoutMs);
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->plugged) return {IoStatus::kFailed, 0};
        // Test and push happen under one lock, so several writers together cannot exceed the
        // limit.
        if (state_->toDevice.size() < MemoryHidDevice::kDeviceQueue) {
          state_->toDevice.push_back(
              {std::vector<uint8_t>(report.begin(), report.end()), MemoryHidDevice::Clock::now()});
          state_->deviceReadable.Set();
          return {IoStatus::kOk, static_cast<uint32_t>(report.size())};
        }
      }
      if (const auto ended = WaitForReady(state_->deviceRoom, cancel, deadline)) return *ended;
    }
  }

  bool GetCaps(HidCaps& caps) override {
    if (!caps_) return false;
    caps = *caps_;
    return true;
  }
  // The queue's length is fixed, so the number is accepted and has no effect.
  bool SetNumInputBuffers(uint32_t) override { return true; }
  bool GetString(HidString which, std::string& text) override {
    return strings_ && strings_(which, text);
  }

 private:
  std::shared_ptr<State> state_;
  std::optional<HidCaps> caps_;
  MemoryHidDevice::StringReader strings_;
  bool gone_ = false;
};

}  // namespace

MemoryHidDevice::MemoryHidDevice(bool numberedReports)
    : state_(std::make_shared<State>(numberedReports)) {}

MemoryHidDevice::~MemoryHidDevice() {
  // Transfers still waiting in a pipe are woken and fail now instead of running to their timeout.
  Unplug();
}

std::unique_ptr<HidPipe> MemoryHidDevice::OpenHostPipe(std::optional<HidCaps> caps,
                                                       StringReader strings) {
  return std::make_unique<MemoryHidPipe>(state_, caps, std::move(strings));
}

std::optional<MemoryHidDevice::Request> MemoryHidDevice::Receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->toDevice.empty()) return std::nullopt;
  Request request = std::move(state_->toDevice.front());
  state_->toDevice.pop_front();
  // One signal may have stood for several requests, so it is set again while some are left; a loop
  // that takes one request per wake-up still gets them all.
  if (!state_->toDevice.empty()) state_->deviceReadable.Set();
  state_->deviceRoom.Set();
  return request;
}

Event& MemoryHidDevice::RequestArrived() {
  return state_->deviceReadable;
}

MemoryHidDevice::SendResult MemoryHidDevice::Send(std::span<const uint8_t> report) {
  std::lock_guard lock(state_->mutex);
  if (!state_->plugged) return SendResult::kGone;
  // A full queue refuses the new report and keeps the old ones; the caller learns it from kFull.
  if (state_->toHost.size() >= kHostQueue) return SendResult::kFull;
  state_->toHost.emplace_back(report.begin(), report.end());
  state_->hostReadable.Set();
  return SendResult::kSent;
}

bool MemoryHidDevice::HostTookAll() const {
  std::lock_guard lock(state_->mutex);
  return state_->toHost.empty();
}

void MemoryHidDevice::Unplug() {
  std::lock_guard lock(state_->mutex);
  // The destructor comes here again after an explicit call, and then there is nothing left to do.
  if (!state_->plugged) return;
  state_->plugged = false;
  // Requests the device has not received are dropped, while toHost stays for the host to read.
  state_->toDevice.clear();
  state_->hostReadable.Set();
  state_->deviceRoom.Set();
  state_->deviceReadable.Set();
}

bool MemoryHidDevice::Plugged() const {
  std::lock_guard lock(state_->mutex);
  return state_->plugged;
}

}  // namespace tvx::platform
