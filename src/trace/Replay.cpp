#include "trace/Replay.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "platform/FileRead.h"
#include "platform/MemoryHid.h"
#include "platform/SystemError.h"
#include "trace/PackedTrace.h"
#include "trace/TraceLine.h"

namespace tvx::trace {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxTraceBytes = 128u << 20;
constexpr size_t kMaxStations = 64;
// Where a trace from before stations were named puts its one station.
constexpr char kUnnamedStation[] = "hid#vid_16d0&pid_0b47#replay-1";
constexpr platform::HidCaps kUsualCaps{65, 65, 0};

// The four hex digits after "#vid_" or "&pid_", as enumeration gives them.
uint16_t IdInPath(const std::string& lowerPath, std::string_view mark, uint16_t otherwise) {
  const size_t at = lowerPath.find(mark);
  if (at == std::string::npos || at + mark.size() + 4 > lowerPath.size()) return otherwise;
  unsigned value = 0;
  for (size_t i = at + mark.size(); i < at + mark.size() + 4; ++i) {
    const char c = lowerPath[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return otherwise;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

std::string ReadProblem(const std::string& file, const platform::FileContents& contents) {
  const std::string prefix = "Die Aufzeichnung " + file + " ";
  switch (contents.fault) {
    case platform::FileContents::Fault::kNone:
      return {};
    case platform::FileContents::Fault::kMissing:
      return prefix + "gibt es nicht.";
    case platform::FileContents::Fault::kFolder:
      return prefix + platform::SystemErrorText(EISDIR) + ".";
    case platform::FileContents::Fault::kInterrupted:
      return prefix + "wurde nicht zu Ende gelesen: das Warten auf sie wurde abgebrochen.";
    case platform::FileContents::Fault::kUnreadable:
      return prefix +
             "kann nicht gelesen werden: " + platform::SystemErrorText(contents.systemError);
    case platform::FileContents::Fault::kTooLarge:
      return prefix + "ist größer als " + std::to_string(kMaxTraceBytes >> 20) + " MiB.";
    case platform::FileContents::Fault::kLineTooLong:
      return prefix + ": Zeile " + std::to_string(contents.line) + " ist zu lang.";
  }
  return prefix + "kann nicht gelesen werden.";
}

}  // namespace

struct ReplayBackend::Recording {
  std::string header;  // what made it, when the recording says so
  struct Generation {  // one stay on the bus
    std::optional<platform::HidCaps> caps;
    std::map<platform::HidString, std::string> strings;
  };
  struct Station {
    std::string path;  // as the trace first writes it
    std::string key;   // lower case
    std::vector<TraceLine> lines;
    bool presentAtStart = false;
    std::vector<Generation> generations;
    std::vector<size_t> requestLines;  // the numbers of its request lines, in order
  };
  std::vector<Station> stations;
};

namespace {

// The first line, in the file's order, that no session gives: a frame that is not what a report
// of its station gives, or an answer line copied where the host asked once. Empty when none.
std::string FirstFault(const ReplayBackend::Recording& recording) {
  size_t first = 0;
  std::string fault;
  const auto note = [&](const TraceLine& line, const std::string& what) {
    if (first != 0 && first < line.number) return;
    first = line.number;
    fault = "Zeile " + std::to_string(line.number) + ": " + what;
  };
  for (const auto& station : recording.stations) {
    size_t generation = 0;
    const TraceLine* previous = nullptr;  // the last report line of this stay on the bus
    size_t asked = 0;                     // requests in a row before the answers that follow
    size_t repeated = 0;                  // the same answer line in a row, counted
    for (size_t i = 0; i < station.lines.size(); ++i) {
      const TraceLine& line = station.lines[i];
      if (line.kind == LineKind::kPresent || line.kind == LineKind::kGone) {
        if (line.kind == LineKind::kPresent && i > 0) ++generation;
        previous = nullptr;
        continue;
      }
      if (line.kind != LineKind::kRequest && line.kind != LineKind::kAnswer) continue;
      // Each report as long as the caps of this stay say, as the replay plays it.
      const platform::HidCaps caps = station.generations[generation].caps.value_or(kUsualCaps);
      const bool answer = line.kind == LineKind::kAnswer;
      const size_t reportLength = answer ? caps.InputReportByteLength : caps.OutputReportByteLength;
      if (line.frame.size() > FrameRoom(reportLength)) {
        note(line, "der Rahmen hat " + std::to_string(line.frame.size()) +
                       " Bytes, ein Bericht der Station fasst nur " +
                       std::to_string(FrameRoom(reportLength)));
      } else if (!FrameFitsReport(line.frame, reportLength)) {
        note(line, "das Längenbyte sagt " + std::to_string(line.frame[0]) + ", der Rahmen hat " +
                       std::to_string(line.frame.size()) + " Bytes");
      }
      if (!answer) {
        asked = previous != nullptr && previous->kind == LineKind::kRequest ? asked + 1 : 1;
      } else {
        // Two reports read apart have times of their own: the same line twice is a copy, unless
        // the host asked as often.
        const bool same = previous != nullptr && previous->kind == LineKind::kAnswer &&
                          previous->seconds == line.seconds && previous->frame == line.frame;
        repeated = same ? repeated + 1 : 1;
        if (same && repeated > asked) {
          note(line, "dieselbe Antwort wie Zeile " + std::to_string(previous->number) +
                         " noch einmal, ohne Anfrage dazwischen");
        }
      }
      previous = &line;
    }
  }
  return fault;
}

}  // namespace

struct ReplayBackend::Shared {
  ReplayOptions options;
  Clock::time_point start = Clock::now();
  std::mutex mutex;  // verdict, and the players' matched counts
  std::condition_variable matched;
  std::string verdict;
  std::atomic<bool> ended{false};
};

struct ReplayBackend::Player {
  Player(const Recording::Station& s, ReplayBackend& b) : station(s), backend(b) {}

  const Recording::Station& station;
  ReplayBackend& backend;

  std::mutex mutex;                                   // device and generation
  std::shared_ptr<platform::MemoryHidDevice> device;  // while on the bus
  bool pluggedBefore = false;
  size_t generation = 0;  // of station.generations: one per stay on the bus

  size_t matched = 0;  // requests matched so far; under the shared mutex

  // The thread's alone until it is joined.
  size_t next = 0;
  Clock::time_point anchorAt;
  double anchorSeconds = 0;
  bool hurry = false;  // a request came before the lines due ahead of it
  std::optional<platform::MemoryHidDevice::Request> early;  // that request, taken while waiting

  platform::Event stop;
  std::thread thread;

  std::shared_ptr<platform::MemoryHidDevice> Device() {
    std::lock_guard lock(mutex);
    return device;
  }

  void Plug() {
    std::lock_guard lock(mutex);
    if (pluggedBefore) ++generation;
    pluggedBefore = true;
    device = std::make_shared<platform::MemoryHidDevice>();
  }

  void Unplug() {
    std::lock_guard lock(mutex);
    if (device) device->Unplug();
    device.reset();
  }

  const Recording::Generation& Current() const {
    return station.generations[std::min(generation, station.generations.size() - 1)];
  }

  // Until the line is due (with recorded timing), a request comes or the replay ends.
  bool WaitDue(const TraceLine& line) {
    if (!backend.shared_->options.recordedTiming || hurry) return true;
    const auto due =
        anchorAt + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(std::max(0.0, line.seconds - anchorSeconds)));
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
      if (left <= 0) return true;
      const auto current = Device();
      if (!current) return !platform::WaitFor(stop, static_cast<uint32_t>(left));
      switch (
          platform::WaitForEither(stop, current->RequestArrived(), static_cast<uint32_t>(left))) {
        case platform::WaitResult::kFirst:
          return false;
        case platform::WaitResult::kSecond:
          // A signal may outlast the request it stood for: only a request taken counts.
          if (auto request = current->Receive()) {
            early = std::move(request);
            hurry = true;  // what the recording had before this request goes out at once
            return true;
          }
          break;
        case platform::WaitResult::kTimeout:
          break;
      }
    }
  }

  // A station that arrives during the session arrives after what the host did before with the
  // others: until every request above its line is matched. False when the replay ends first.
  bool WaitForOthers(const TraceLine& line) {
    Shared& shared = *backend.shared_;
    std::unique_lock lock(shared.mutex);
    shared.matched.wait(lock, [&] {
      if (shared.ended) return true;
      for (const auto& other : backend.players_) {
        const auto& before = other->station.requestLines;
        const auto count = static_cast<size_t>(
            std::lower_bound(before.begin(), before.end(), line.number) - before.begin());
        if (other.get() != this && other->matched < count) return false;
      }
      return true;
    });
    return !shared.ended;
  }

  // The host's next request, or nullopt when the replay ends first.
  std::optional<platform::MemoryHidDevice::Request> NextRequest() {
    for (;;) {
      const auto current = Device();
      if (auto request = TakeSent(current.get())) return request;
      const bool stopped =
          current ? platform::WaitForEither(stop, current->RequestArrived(), platform::kInfinite) ==
                        platform::WaitResult::kFirst
                  : platform::WaitFor(stop, platform::kInfinite);
      if (stopped) return std::nullopt;
    }
  }

  // The request taken early, or the next one waiting, without waiting.
  std::optional<platform::MemoryHidDevice::Request> TakeSent(platform::MemoryHidDevice* current) {
    if (early) return std::exchange(early, std::nullopt);
    if (current == nullptr) return std::nullopt;
    return current->Receive();
  }

  void OneTooMany(std::span<const uint8_t> request) {
    backend.End("Aufzeichnung Zeile " +
                std::to_string(station.lines.empty() ? 0 : station.lines.back().number) +
                ", Station " + station.path + ": die Aufzeichnung endet hier, gesendet > " +
                HexText(FrameOf(request)) + ".");
  }

  void Send(const TraceLine& line) {
    std::vector<uint8_t> report = line.frame;
    const auto caps = Current().caps.value_or(kUsualCaps);
    if (caps.InputReportByteLength > 1)
      report.resize(std::max<size_t>(report.size(), caps.InputReportByteLength - 1u));
    for (;;) {
      const auto current = Device();
      if (!current) return;
      if (current->Send(report) != platform::MemoryHidDevice::SendResult::kFull) return;
      // The host has not read what came before: offer it again soon.
      if (platform::WaitFor(stop, 1)) return;
    }
  }

  bool Matches(const TraceLine& line, std::span<const uint8_t> request) {
    const std::span<const uint8_t> sent = FrameOf(request);
    if (std::equal(sent.begin(), sent.end(), line.frame.begin(), line.frame.end())) return true;
    backend.End("Aufzeichnung Zeile " + std::to_string(line.number) + ", Station " + station.path +
                ": erwartet > " + HexText(line.frame) + ", gesendet > " + HexText(sent) + ".");
    return false;
  }

  void Run() {
    anchorAt = backend.shared_->start;
    for (; next < station.lines.size(); ++next) {
      const TraceLine& line = station.lines[next];
      switch (line.kind) {
        case LineKind::kPresent:
          if (next == 0 && station.presentAtStart) break;
          if (!WaitForOthers(line) || !WaitDue(line)) return;
          Plug();
          platform::DeviceNotifier::Instance().Post(
              {platform::DeviceNotice::Kind::kArrival, station.path});
          break;
        case LineKind::kGone:
          if (!WaitDue(line)) return;
          early.reset();  // gone with the cable
          Unplug();
          platform::DeviceNotifier::Instance().Post(
              {platform::DeviceNotice::Kind::kRemoval, station.path});
          break;
        case LineKind::kCaps:
        case LineKind::kString:
          continue;  // read from the generation when the host asks
        case LineKind::kAnswer:
          if (!WaitDue(line)) return;
          Send(line);
          break;
        case LineKind::kRequest: {
          const auto request = NextRequest();
          if (!request) return;
          if (!Matches(line, request->report)) return;
          hurry = false;
          // What follows is timed from when the host wrote it, not from when this thread,
          // perhaps scheduled late, took it.
          anchorAt = std::min(request->sent, Clock::now());
          anchorSeconds = line.seconds;
          {
            std::lock_guard lock(backend.shared_->mutex);
            ++matched;
          }
          backend.shared_->matched.notify_all();
          continue;
        }
      }
      anchorAt = Clock::now();
      anchorSeconds = line.seconds;
    }
    // The recording has no more: a further request is one too many.
    if (const auto request = NextRequest()) OneTooMany(request->report);
  }
};

std::unique_ptr<ReplayBackend> ReplayBackend::Load(const std::string& file, ReplayOptions options,
                                                   std::string& error) {
  const platform::FileContents contents =
      platform::ReadWholeFile(file, kMaxTraceBytes, kMaxLineLength);
  error = ReadProblem(file, contents);
  if (!error.empty()) return nullptr;
  // A report carries its recording packed.
  std::string why;
  const std::optional<std::string> text = RecordingText(contents.bytes, kMaxTraceBytes, why);
  if (!text) {
    error = "Die Aufzeichnung " + file + " ist keine gültige Aufzeichnung: " + why + ".";
    return nullptr;
  }

  std::vector<TraceLine> lines;
  std::string header;
  size_t number = 0;
  for (size_t at = 0; at < text->size();) {
    const size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view raw = std::string_view(*text).substr(at, end - at);
    if (header.empty() && lines.empty() && raw.substr(0, kHeaderMark.size()) == kHeaderMark) {
      header = std::string(raw.substr(2));
      if (!header.empty() && header.back() == '\r') header.pop_back();
    }
    std::string lineError;
    auto line = ParseLine(raw, ++number, lineError);
    if (!lineError.empty()) {
      error = "Die Aufzeichnung " + file + " ist keine gültige Aufzeichnung: " + lineError + ".";
      return nullptr;
    }
    if (line) lines.push_back(std::move(*line));
    at = end + 1;
  }
  // Nothing to play back: refused, not played as a bus without stations.
  if (lines.empty()) {
    error = "Die Aufzeichnung " + file + " ist leer.";
    return nullptr;
  }

  auto recording = std::make_unique<Recording>();
  recording->header = std::move(header);
  std::map<std::string, size_t> byKey;
  const TraceLine* unnamed = nullptr;
  for (const TraceLine& line : lines) {
    if (line.path.empty()) {
      if (unnamed == nullptr) unnamed = &line;
      continue;
    }
    const std::string key = PathKey(line.path);
    if (byKey.count(key) == 0) {
      if (recording->stations.size() == kMaxStations) {
        error = "Die Aufzeichnung " + file + " hat mehr als " + std::to_string(kMaxStations) +
                " Stationen.";
        return nullptr;
      }
      byKey[key] = recording->stations.size();
      Recording::Station station;
      station.path = line.path;
      station.key = key;
      recording->stations.push_back(std::move(station));
    }
  }
  // Lines without a path are all of the one station.
  if (unnamed != nullptr && recording->stations.size() > 1) {
    error = "Die Aufzeichnung " + file + " ist keine gültige Aufzeichnung: Zeile " +
            std::to_string(unnamed->number) + ": ohne Gerätepfad, bei mehreren Stationen.";
    return nullptr;
  }
  if (unnamed != nullptr && recording->stations.empty()) {
    Recording::Station station;
    station.path = kUnnamedStation;
    station.key = PathKey(kUnnamedStation);
    recording->stations.push_back(std::move(station));
    byKey[recording->stations.back().key] = 0;
  }

  bool top = true;  // the '+' lines before anything else: the stations present at the start
  for (TraceLine& line : lines) {
    Recording::Station& station =
        recording->stations[line.path.empty() ? 0 : byKey[PathKey(line.path)]];
    if (line.kind != LineKind::kPresent) top = false;
    if (station.lines.empty()) station.presentAtStart = top || line.kind != LineKind::kPresent;
    if (station.generations.empty() || (line.kind == LineKind::kPresent && !station.lines.empty()))
      station.generations.emplace_back();
    Recording::Generation& generation = station.generations.back();
    if (line.kind == LineKind::kCaps && !generation.caps) generation.caps = line.caps;
    if (line.kind == LineKind::kString) generation.strings.try_emplace(line.which, line.text);
    if (line.kind == LineKind::kRequest) station.requestLines.push_back(line.number);
    station.lines.push_back(std::move(line));
  }
  if (const std::string fault = FirstFault(*recording); !fault.empty()) {
    error = "Die Aufzeichnung " + file + " ist keine gültige Aufzeichnung: " + fault + ".";
    return nullptr;
  }
  return std::unique_ptr<ReplayBackend>(new ReplayBackend(std::move(recording), options));
}

ReplayBackend::ReplayBackend(std::unique_ptr<Recording> recording, ReplayOptions options)
    : recording_(std::move(recording)), shared_(std::make_unique<Shared>()) {
  shared_->options = options;
  for (const Recording::Station& station : recording_->stations) {
    players_.push_back(std::make_unique<Player>(station, *this));
    if (station.presentAtStart) players_.back()->Plug();
  }
  for (auto& player : players_) {
    try {
      player->thread = std::thread([p = player.get()] { p->Run(); });
    } catch (const std::system_error& e) {
      End("Die Wiedergabe kann nicht beginnen: " + platform::SystemErrorText(e.code()));
      break;
    }
  }
}

ReplayBackend::~ReplayBackend() {
  Finish();
}

void ReplayBackend::End(const std::string& verdict) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->verdict.empty()) shared_->verdict = verdict;
    shared_->ended = true;
  }
  shared_->matched.notify_all();
  // Every station leaves the bus: the host's transfers fail, nothing more is played.
  for (auto& player : players_) {
    player->stop.Set();
    player->Unplug();
  }
}

const std::string& ReplayBackend::Header() const {
  return recording_->header;
}

std::string ReplayBackend::Finish() {
  bool firstCall;
  {
    std::lock_guard lock(shared_->mutex);
    firstCall = !shared_->ended.exchange(true);
  }
  shared_->matched.notify_all();
  for (auto& player : players_)
    player->stop.Set();
  for (auto& player : players_) {
    if (player->thread.joinable()) player->thread.join();
  }
  if (firstCall) {
    // What the host sent that its station had not taken yet, against what the recording has.
    for (auto& player : players_) {
      const auto current = player->Device();
      bool matchedAll = true;
      for (size_t i = player->next; matchedAll && i < player->station.lines.size(); ++i) {
        const TraceLine& line = player->station.lines[i];
        if (line.kind != LineKind::kRequest) continue;
        const auto request = player->TakeSent(current.get());
        if (!request) {
          End("Aufzeichnung Zeile " + std::to_string(line.number) + ", Station " +
              player->station.path + ": erwartet > " + HexText(line.frame) +
              ", gesendet wurde nichts mehr.");
          matchedAll = false;
        } else {
          matchedAll = player->Matches(line, request->report);
        }
      }
      if (!matchedAll) continue;
      if (const auto extra = player->TakeSent(current.get())) player->OneTooMany(extra->report);
    }
    for (auto& player : players_)
      player->Unplug();
  }
  std::lock_guard lock(shared_->mutex);
  return shared_->verdict;
}

std::vector<platform::HidInterfaceInfo> ReplayBackend::Enumerate(const platform::TGUID& guid) {
  std::vector<platform::HidInterfaceInfo> found;
  if (!(guid == platform::kHidInterfaceGuid)) return found;
  for (auto& player : players_) {
    if (!player->Device()) continue;
    const std::string& key = player->station.key;
    found.push_back(
        {player->station.path, IdInPath(key, "#vid_", 0x16D0), IdInPath(key, "&pid_", 0x0B47)});
  }
  return found;
}

std::unique_ptr<platform::HidPipe> ReplayBackend::Open(const std::string& path,
                                                       platform::PipeAccess, std::string& error) {
  const std::string key = PathKey(path);
  for (auto& player : players_) {
    if (player->station.key != key) continue;
    std::lock_guard lock(player->mutex);
    if (!player->device) break;
    const Recording::Generation& generation = player->Current();
    return player->device->OpenHostPipe(
        generation.caps.value_or(kUsualCaps),
        [strings = generation.strings](platform::HidString which, std::string& text) {
          const auto found = strings.find(which);
          if (found == strings.end()) return false;
          text = found->second;
          return true;
        });
  }
  error = "Das Gerät " + path + " ist nicht angeschlossen.";
  return nullptr;
}

}  // namespace tvx::trace
