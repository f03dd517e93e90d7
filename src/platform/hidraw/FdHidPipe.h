#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "platform/hidraw/ReportChannel.h"

namespace tvx::platform::hidraw {

// A HID pipe over one descriptor: report I/O through a ReportChannel, the report lengths known
// from the descriptor (none when it could not be read), the strings read through a function at
// every query.
class FdHidPipe final : public HidPipe {
 public:
  using StringReader = std::function<bool(HidString which, std::string& text)>;

  FdHidPipe(UniqueFd fd, std::optional<HidCaps> caps, bool numberedReports, StringReader strings,
            const FdOps& ops = SystemFdOps(), WritePath path = WritePath::kAuto);
  // Keeps what the pipe needs to live as long as it (the locks on its device).
  void KeepAlive(std::vector<std::shared_ptr<const void>> held) { held_ = std::move(held); }

  IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel) override;
  IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs, Event& cancel) override;
  bool GetCaps(HidCaps& caps) override;
  // hidraw keeps 64 reports per open file and has no setting for it.
  bool SetNumInputBuffers(uint32_t) override { return true; }
  bool GetString(HidString which, std::string& text) override;

 private:
  std::vector<std::shared_ptr<const void>> held_;  // first in, last out: after the descriptor
  ReportChannel channel_;
  std::optional<HidCaps> caps_;
  StringReader strings_;
};

}  // namespace tvx::platform::hidraw
