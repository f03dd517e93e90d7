/*
 * Takes a uevent message apart into its header and the KEY=VALUE fields behind it.
 * ParseKernelUevent first filters by sender and prefix, then hands the bytes to ParseUevent, which
 * copies the parts it keeps, so the result does not depend on the message buffer.
 */
#include "platform/hidraw/Uevent.h"

#include <string_view>

namespace tvx::platform::hidraw {

std::optional<Uevent> ParseUevent(std::span<const char> message) {
  std::string_view rest(message.data(), message.size());
  // The next NUL-terminated field; the last one may lack its NUL.
  auto next = [&rest]() {
    const size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return field;
  };

  const std::string_view header = next();
  const size_t at = header.find('@');
  // For "add@/devices/x" at is 3, which gives "add" and "/devices/x". An empty action or a path
  // without its leading '/' is refused.
  if (at == std::string_view::npos || at == 0 || at + 1 >= header.size() || header[at + 1] != '/') {
    return std::nullopt;
  }
  Uevent event;
  event.action = header.substr(0, at);
  event.devpath = header.substr(at + 1);
  while (!rest.empty()) {
    const std::string_view field = next();
    const size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    // Other keys are ignored, and of a repeated key the last value stays.
    if (key == "SUBSYSTEM") {
      event.subsystem = value;
    } else if (key == "DEVNAME") {
      event.devname = value;
    }
  }
  return event;
}

std::optional<Uevent> ParseKernelUevent(std::span<const char> message, uint32_t senderPid) {
  if (senderPid != 0) return std::nullopt;
  constexpr std::string_view kLibudev = "libudev";
  if (std::string_view(message.data(), message.size()).substr(0, kLibudev.size()) == kLibudev) {
    return std::nullopt;
  }
  return ParseUevent(message);
}

}  // namespace tvx::platform::hidraw
