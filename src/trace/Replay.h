#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/HidBackend.h"

namespace tvx::trace {

struct ReplayOptions {
  // Keeps the recorded gaps between a station's lines; else each line is played as soon as the
  // lines before it on its station are.
  bool recordedTiming = false;
};

// A session recorded with a trace, played back as a HID back-end: each station of the trace
// answers from it. The host's requests are matched, station by station, in order against the
// recorded ones; the recorded answers, departures and arrivals (as notices) follow each request
// as they followed it then. The stations present at the top of the trace are there from the
// start; one that arrives later does so once the requests above its line, on every station,
// have come. A request that differs from the recording ends the replay: every station leaves the
// bus and Verdict says where.
class ReplayBackend final : public platform::HidBackend {
 public:
  // nullptr with a message (naming the line) when the file cannot be read or is no trace.
  static std::unique_ptr<ReplayBackend> Load(const std::string& file, ReplayOptions options,
                                             std::string& error);
  ~ReplayBackend() override;

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override;
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override;
  // A recording is played to this program alone: nothing to hold.
  std::optional<platform::HidHold> Hold(const std::string&, std::string&) override {
    return platform::HidHold();
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

  // The recording's first line, which names the program, its version, the system, the command
  // line and the date that made it; empty for a recording without it.
  const std::string& Header() const;

  // Ends the replay: the stations stop playing, and what the host sent meanwhile is matched.
  // Empty when the session went as recorded; else the first difference, with its line, the
  // recorded and the sent bytes, or the first recorded request that was never sent.
  std::string Finish();

  struct Recording;
  struct Player;

 private:
  explicit ReplayBackend(std::unique_ptr<Recording> recording, ReplayOptions options);
  // The first verdict stands; every station leaves the bus.
  void End(const std::string& verdict);
  std::unique_ptr<Recording> recording_;
  std::vector<std::unique_ptr<Player>> players_;
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tvx::trace
