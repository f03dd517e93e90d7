#include "platform/win/WinHidPipe.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <system_error>
#include <vector>

#include "platform/win/HidApi.h"
#include "platform/win/WinText.h"

namespace tvx::platform::win {

namespace {

// USB string descriptors hold at most 126 UTF-16 units.
constexpr size_t kStringUnits = 256;

UniqueHandle CreateManualResetEvent() {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
  }
  return event;
}

// Errors after which the device does not take reports any more.
bool IsGone(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_INVALID_HANDLE:
    case ERROR_OPERATION_ABORTED:  // not by us: the driver dropped the handle's requests
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Counts a transfer in while it runs, so that the destructor can wait for it to leave.
class WinHidPipe::Use {
 public:
  explicit Use(WinHidPipe& pipe) : pipe_(pipe) { pipe_.uses_.fetch_add(1); }
  ~Use() {
    // Reaching 0 means the destructor has given up its own reference and waits for this.
    if (pipe_.uses_.fetch_sub(1) == 1) SetEvent(pipe_.idle_.Get());
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  WinHidPipe& pipe_;
};

std::optional<HidCaps> QueryCaps(HANDLE device) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(device, &preparsed)) return std::nullopt;
  HIDP_CAPS caps{};
  const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
  HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) return std::nullopt;
  return HidCaps{caps.InputReportByteLength, caps.OutputReportByteLength,
                 caps.FeatureReportByteLength};
}

WinHidPipe::WinHidPipe(UniqueHandle device)
    : device_(std::move(device)),
      closing_(CreateManualResetEvent()),
      idle_(CreateManualResetEvent()) {
  if (const std::optional<HidCaps> caps = QueryCaps(device_.Get())) {
    inputLength_ = caps->InputReportByteLength;
    outputLength_ = caps->OutputReportByteLength;
  }
}

WinHidPipe::~WinHidPipe() {
  SetEvent(closing_.Get());
  if (uses_.fetch_sub(1) != 1) WaitForSingleObject(idle_.Get(), INFINITE);
}

IoResult WinHidPipe::WaitForCancel(uint32_t timeoutMs, Event& cancel) {
  const HANDLE handles[2] = {cancel.Handle(), closing_.Get()};
  switch (WaitForMultipleObjects(2, handles, FALSE, timeoutMs)) {
    case WAIT_OBJECT_0:
      return {IoStatus::kCancelled, 0};
    case WAIT_TIMEOUT:
      return {IoStatus::kTimedOut, 0};
    default:
      return {IoStatus::kFailed, 0};
  }
}

WinHidPipe::Outcome WinHidPipe::Transfer(bool read, void* data, DWORD length, uint32_t timeoutMs,
                                         Event& cancel) {
  // An event per transfer: a read and a write may run at once on one handle.
  const UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done.Valid()) return {IoStatus::kFailed, 0, GetLastError()};
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.Get();
  const BOOL finished = read ? ReadFile(device_.Get(), data, length, nullptr, &overlapped)
                             : WriteFile(device_.Get(), data, length, nullptr, &overlapped);
  if (!finished && GetLastError() != ERROR_IO_PENDING) {
    return {IoStatus::kFailed, 0, GetLastError()};
  }

  // Why the wait ended before the transfer did; kOk while it did not.
  IoStatus stopped = IoStatus::kOk;
  if (!finished) {
    const HANDLE handles[3] = {done.Get(), cancel.Handle(), closing_.Get()};
    switch (WaitForMultipleObjects(3, handles, FALSE, timeoutMs)) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_OBJECT_0 + 1:
        stopped = IoStatus::kCancelled;
        break;
      case WAIT_TIMEOUT:
        stopped = IoStatus::kTimedOut;
        break;
      default:  // the pipe closes, or the wait itself failed
        stopped = IoStatus::kFailed;
        break;
    }
    if (stopped != IoStatus::kOk) CancelIoEx(device_.Get(), &overlapped);
  }

  // Waits for the end of the I/O also after the cancel: until then the driver may still write
  // into data and overlapped.
  DWORD bytes = 0;
  const bool ok = GetOverlappedResult(device_.Get(), &overlapped, &bytes, TRUE) != FALSE;
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  Outcome outcome{IoStatus::kOk, bytes, ERROR_SUCCESS};
  if (!ok) {
    outcome = stopped != IoStatus::kOk && error == ERROR_OPERATION_ABORTED
                  ? Outcome{stopped, 0, ERROR_SUCCESS}
                  : Outcome{IoStatus::kFailed, 0, error};
  }
  // The transfer ended otherwise than by the cancel the wait consumed: the signal stays pending.
  if (stopped == IoStatus::kCancelled && outcome.status != IoStatus::kCancelled) cancel.Set();
  return outcome;
}

IoResult WinHidPipe::ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) {
  const Use use(*this);
  if (gone_.load() || buffer.empty() || inputLength_ == 0) return WaitForCancel(timeoutMs, cancel);
  // The driver takes exactly one report's length: a shorter buffer it refuses, a longer one it
  // may fill with several reports.
  std::vector<uint8_t> scratch;
  std::span<uint8_t> target = buffer;
  if (buffer.size() != inputLength_) {
    try {
      scratch.resize(inputLength_);
    } catch (const std::bad_alloc&) {
      return {IoStatus::kFailed, 0};
    }
    target = scratch;
  }
  const Outcome outcome = Transfer(true, target.data(), inputLength_, timeoutMs, cancel);
  if (outcome.status == IoStatus::kFailed) {
    gone_.store(true);
    return {IoStatus::kFailed, 0};
  }
  if (outcome.status != IoStatus::kOk) return {outcome.status, 0};
  const size_t bytes = std::min<size_t>(outcome.bytes, buffer.size());
  if (!scratch.empty()) std::copy_n(scratch.begin(), bytes, buffer.begin());
  return {IoStatus::kOk, static_cast<uint32_t>(bytes)};
}

IoResult WinHidPipe::WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                                 Event& cancel) {
  const Use use(*this);
  if (gone_.load() || report.empty() || report.size() > MAXDWORD) return {IoStatus::kFailed, 0};
  // The driver takes exactly the output report's length: a shorter report is filled up with
  // zeros, a longer one it refuses.
  std::vector<uint8_t> padded;
  std::span<const uint8_t> data = report;
  if (report.size() < outputLength_) {
    try {
      padded.assign(outputLength_, 0);
    } catch (const std::bad_alloc&) {
      return {IoStatus::kFailed, 0};
    }
    std::copy(report.begin(), report.end(), padded.begin());
    data = padded;
  }
  // WriteFile does not write through the pointer; its parameter just lacks the const.
  const Outcome outcome = Transfer(false, const_cast<uint8_t*>(data.data()),
                                   static_cast<DWORD>(data.size()), timeoutMs, cancel);
  if (outcome.status == IoStatus::kFailed && IsGone(outcome.error)) gone_.store(true);
  if (outcome.status != IoStatus::kOk) return {outcome.status, 0};
  return {IoStatus::kOk, static_cast<uint32_t>(std::min<size_t>(outcome.bytes, report.size()))};
}

bool WinHidPipe::GetCaps(HidCaps& caps) {
  const std::optional<HidCaps> queried = QueryCaps(device_.Get());
  if (!queried) return false;
  caps = *queried;
  return true;
}

bool WinHidPipe::SetNumInputBuffers(uint32_t count) {
  return HidD_SetNumInputBuffers(device_.Get(), count) != FALSE;
}

bool WinHidPipe::GetString(HidString which, std::string& text) {
  wchar_t units[kStringUnits] = {};
  // One unit less than the buffer, so that the text always ends in a 0.
  const ULONG bytes = static_cast<ULONG>(sizeof units - sizeof units[0]);
  BOOLEAN ok = FALSE;
  switch (which) {
    case HidString::kManufacturer:
      ok = HidD_GetManufacturerString(device_.Get(), units, bytes);
      break;
    case HidString::kProduct:
      ok = HidD_GetProductString(device_.Get(), units, bytes);
      break;
    case HidString::kSerialNumber:
      ok = HidD_GetSerialNumberString(device_.Get(), units, bytes);
      break;
  }
  if (!ok) return false;
  text = ToUtf8(std::wstring_view(units, wcsnlen(units, kStringUnits)));
  return true;
}

}  // namespace tvx::platform::win
