/*
 * Joins a channel over a file descriptor with capabilities and a string reader given at
 * construction into one HidPipe. Transfers go unchanged to the channel, which takes over the
 * descriptor.
 */
#include "platform/hidraw/FdHidPipe.h"

namespace tvx::platform::hidraw {

FdHidPipe::FdHidPipe(UniqueFd fd, std::optional<HidCaps> caps, bool numberedReports,
                     StringReader strings, const FdOps& ops, WritePath path)
    : channel_(std::move(fd), numberedReports, ops, path),
      caps_(caps),
      strings_(std::move(strings)) {}

IoResult FdHidPipe::ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) {
  return channel_.Read(buffer, timeoutMs, cancel);
}

IoResult FdHidPipe::WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                                Event& cancel) {
  return channel_.Write(report, timeoutMs, cancel);
}

bool FdHidPipe::GetCaps(HidCaps& caps) {
  // Without capabilities the caller's caps stays untouched.
  if (!caps_) return false;
  caps = *caps_;
  return true;
}

bool FdHidPipe::GetString(HidString which, std::string& text) {
  // The reader is tested first, because calling an empty std::function throws.
  return strings_ && strings_(which, text);
}

}  // namespace tvx::platform::hidraw
