#include "trace/TraceFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "trace/TraceLine.h"

namespace tvx::trace {

class TraceFile::Device {
 public:
  std::string path;  // as the back-end first gave it
  // Held while a request is handed over, so that its answer's line is queued after the
  // request's; guards the rest.
  std::mutex order;
  bool present = false;
  std::optional<platform::HidCaps> caps;  // read while on the bus
  std::map<platform::HidString, std::string> strings;
};

// The stations queue their lines; one thread writes them. The queue's lock is held only for a
// push or a swap, never for the file, so a slow or failing file holds no station up.
struct TraceFile::State {
  struct Line {
    Clock::time_point at;
    TraceLine line;
  };

  std::FILE* file = nullptr;  // else the lines go to memory
  std::string memory;
  size_t written = 0;  // lines taken from the queue and written; under mutex
  std::condition_variable drained;
  Clock::time_point start = Clock::now();
  double lastSeconds = 0;  // of the last line written; the writer's alone

  std::mutex mutex;
  std::condition_variable queued;
  std::vector<Line> lines;
  bool closing = false;

  std::mutex devicesMutex;
  std::map<std::string, Device> devices;  // by lower-case path; a few per run

  std::thread writer;

  void Push(Clock::time_point at, TraceLine line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back({at, std::move(line)});
    }
    queued.notify_one();
  }

  // Until closing, and then until every queued line is written.
  void Write() {
    std::vector<Line> batch;
    std::unique_lock lock(mutex);
    for (;;) {
      queued.wait(lock, [&] { return !lines.empty() || closing; });
      if (lines.empty()) return;
      batch.swap(lines);
      lock.unlock();
      for (Line& line : batch)
        WriteLine(line);
      // A trace is read when something went wrong, possibly after the program was killed. A
      // line the file refuses is lost; the next ones are tried all the same.
      if (file != nullptr) std::fflush(file);
      lock.lock();
      written += batch.size();
      batch.clear();
      drained.notify_all();
    }
  }

  void WriteLine(Line& next) {
    // A line queued after another may have been timed before it: a request whose handing over
    // took a while, an answer that waited for its request. Its time must not go back.
    next.line.seconds =
        std::max(std::chrono::duration<double>(next.at - start).count(), lastSeconds);
    lastSeconds = next.line.seconds;
    if (file != nullptr) {
      std::fprintf(file, "%s\n", FormatLine(next.line).c_str());
    } else {
      memory += FormatLine(next.line);
      memory += '\n';
    }
  }
};

std::shared_ptr<TraceFile> TraceFile::Create(const std::string& path, std::string& error,
                                             const std::string& header) {
  // Windows refuses a folder as "access denied"; say what it is on every system.
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
  std::FILE* file = folder ? nullptr : std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "Die Aufzeichnung " + path +
            " kann nicht geschrieben werden: " + platform::SystemErrorText(folder ? EISDIR : errno);
    return nullptr;
  }
  if (!header.empty()) std::fprintf(file, "%s\n", HeaderLine(header).c_str());
  try {
    return std::shared_ptr<TraceFile>(new TraceFile(file, {}));
  } catch (const std::system_error& e) {  // no thread for the writer
    std::fclose(file);
    error = "Die Aufzeichnung " + path +
            " kann nicht geschrieben werden: " + platform::SystemErrorText(e.code());
    return nullptr;
  }
}

std::shared_ptr<TraceFile> TraceFile::InMemory(const std::string& header) {
  return std::shared_ptr<TraceFile>(
      new TraceFile(nullptr, header.empty() ? std::string() : HeaderLine(header) + "\n"));
}

std::string TraceFile::Contents() {
  std::unique_lock lock(state_->mutex);
  const size_t queued = state_->written + state_->lines.size();
  state_->drained.wait(lock, [&] { return state_->written >= queued; });
  return state_->memory;
}

TraceFile::TraceFile(std::FILE* file, std::string start) : state_(std::make_unique<State>()) {
  state_->file = file;
  state_->memory = std::move(start);
  state_->writer = std::thread([state = state_.get()] { state->Write(); });
}

TraceFile::~TraceFile() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->queued.notify_one();
  state_->writer.join();
  if (state_->file != nullptr) std::fclose(state_->file);
}

TraceFile::Device& TraceFile::ForDevice(const std::string& path) {
  std::lock_guard lock(state_->devicesMutex);
  Device& device = state_->devices[PathKey(path)];
  if (device.path.empty()) device.path = path;
  return device;
}

namespace {

TraceLine LineOf(const std::string& path, LineKind kind) {
  TraceLine line;
  line.path = path;
  line.kind = kind;
  return line;
}

}  // namespace

platform::IoResult TraceFile::Send(Device& device, std::span<const uint8_t> report,
                                   const std::function<platform::IoResult()>& write) {
  TraceLine line = LineOf(device.path, LineKind::kRequest);
  const std::span<const uint8_t> frame = FrameOf(report);
  line.frame.assign(frame.begin(), frame.end());
  std::lock_guard order(device.order);
  const Clock::time_point at = Clock::now();
  const platform::IoResult result = write();
  if (result.status == platform::IoStatus::kOk && !line.frame.empty())
    state_->Push(at, std::move(line));
  return result;
}

void TraceFile::Receive(Device& device, std::span<const uint8_t> report, Clock::time_point readAt) {
  const std::span<const uint8_t> frame = FrameOf(report);
  if (frame.empty()) return;
  TraceLine line = LineOf(device.path, LineKind::kAnswer);
  line.frame.assign(frame.begin(), frame.end());
  std::lock_guard order(device.order);
  state_->Push(readAt, std::move(line));
}

void TraceFile::Caps(Device& device, const platform::HidCaps& caps) {
  std::lock_guard order(device.order);
  if (device.caps && *device.caps == caps) return;
  device.caps = caps;
  TraceLine line = LineOf(device.path, LineKind::kCaps);
  line.caps = caps;
  state_->Push(Clock::now(), std::move(line));
}

void TraceFile::String(Device& device, platform::HidString which, const std::string& text) {
  std::lock_guard order(device.order);
  const auto known = device.strings.find(which);
  if (known != device.strings.end() && known->second == text) return;
  device.strings[which] = text;
  TraceLine line = LineOf(device.path, LineKind::kString);
  line.which = which;
  line.text = text.substr(0, kMaxStringLength);
  state_->Push(Clock::now(), std::move(line));
}

void TraceFile::Present(Device& device) {
  std::lock_guard order(device.order);
  if (device.present) return;
  device.present = true;
  state_->Push(Clock::now(), LineOf(device.path, LineKind::kPresent));
}

void TraceFile::Gone(Device& device) {
  std::lock_guard order(device.order);
  if (!device.present) return;
  // Back on the bus it may be another firmware, with other strings.
  device.present = false;
  device.caps.reset();
  device.strings.clear();
  state_->Push(Clock::now(), LineOf(device.path, LineKind::kGone));
}

std::string HeaderLine(const std::string& header) {
  std::string line(kHeaderMark);
  // One line, whatever the command line held.
  for (const char c : header)
    line += c == '\n' || c == '\r' ? ' ' : c;
  return line;
}

bool IsStationPath(const std::string& path) {
  return PathKey(path).find("#vid_16d0&pid_0b47#") != std::string::npos;
}

namespace {

class TracedPipe final : public platform::HidPipe {
 public:
  TracedPipe(std::unique_ptr<platform::HidPipe> inner, std::shared_ptr<TraceFile> trace,
             TraceFile::Device& device)
      : inner_(std::move(inner)), trace_(std::move(trace)), device_(device) {}

  platform::IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs,
                                platform::Event& cancel) override {
    const platform::IoResult result = inner_->ReadReport(buffer, timeoutMs, cancel);
    if (result.status == platform::IoStatus::kOk) {
      // Its time before waiting for the device, which a request may hold.
      const TraceFile::Clock::time_point readAt = TraceFile::Clock::now();
      trace_->Receive(device_, buffer.first(std::min<size_t>(result.bytes, buffer.size())), readAt);
    }
    return result;
  }
  platform::IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                                 platform::Event& cancel) override {
    return trace_->Send(device_, report,
                        [&] { return inner_->WriteReport(report, timeoutMs, cancel); });
  }
  bool GetCaps(platform::HidCaps& caps) override {
    if (!inner_->GetCaps(caps)) return false;
    trace_->Caps(device_, caps);
    return true;
  }
  bool SetNumInputBuffers(uint32_t count) override { return inner_->SetNumInputBuffers(count); }
  bool GetString(platform::HidString which, std::string& text) override {
    if (!inner_->GetString(which, text)) return false;
    trace_->String(device_, which, text);
    return true;
  }

 private:
  std::unique_ptr<platform::HidPipe> inner_;
  std::shared_ptr<TraceFile> trace_;
  TraceFile::Device& device_;  // kept by trace_
};

class TracedBackendImpl final : public platform::HidBackend {
 public:
  TracedBackendImpl(std::unique_ptr<platform::HidBackend> inner, std::shared_ptr<TraceFeed> feed)
      : inner_(std::move(inner)), feed_(std::move(feed)) {}

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override {
    std::vector<platform::HidInterfaceInfo> found = inner_->Enumerate(guid);
    const std::shared_ptr<TraceFile> trace = feed_->Current();
    if (!trace) return found;
    std::lock_guard lock(mutex_);
    // What a trace saw is its own: a new one starts with none.
    if (trace != seenBy_) {
      seen_.clear();
      seenBy_ = trace;
    }
    // A station the list no longer has left the bus, notice or not.
    std::vector<TraceFile::Device*> listed;
    for (const auto& info : found) {
      if (IsStationPath(info.path)) listed.push_back(&trace->ForDevice(info.path));
    }
    for (TraceFile::Device* device : seen_) {
      if (std::find(listed.begin(), listed.end(), device) == listed.end()) trace->Gone(*device);
    }
    for (TraceFile::Device* device : listed) {
      trace->Present(*device);
      if (std::find(seen_.begin(), seen_.end(), device) == seen_.end()) seen_.push_back(device);
    }
    return found;
  }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override {
    auto pipe = inner_->Open(path, access, error);
    const std::shared_ptr<TraceFile> trace = feed_->Current();
    if (!pipe || !trace) return pipe;
    // The read and the write pipe of one device share its order.
    TraceFile::Device& device = trace->ForDevice(path);
    if (IsStationPath(path)) trace->Present(device);
    return std::make_unique<TracedPipe>(std::move(pipe), trace, device);
  }
  std::optional<platform::HidHold> Hold(const std::string& path, std::string& error) override {
    return inner_->Hold(path, error);
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override {
    return inner_->CreateWatcher();
  }

 private:
  std::unique_ptr<platform::HidBackend> inner_;
  std::shared_ptr<TraceFeed> feed_;
  std::mutex mutex_;
  std::shared_ptr<TraceFile> seenBy_;
  std::vector<TraceFile::Device*> seen_;  // stations enumerated so far; kept by seenBy_
};

}  // namespace

std::shared_ptr<TraceFile> TraceFeed::Current() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

void TraceFeed::Replace(std::shared_ptr<TraceFile> trace) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(trace);
}

std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFeed> feed) {
  return std::make_unique<TracedBackendImpl>(std::move(inner), std::move(feed));
}

std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFile> trace) {
  return TracedBackend(std::move(inner), std::make_shared<TraceFeed>(std::move(trace)));
}

StationWatch::StationWatch(std::shared_ptr<TraceFile> trace) : trace_(std::move(trace)) {
  // Through the traced back-end, which notes every station it lists.
  platform::Hid().Enumerate(platform::kHidInterfaceGuid);
  registration_ = platform::DeviceNotifier::Instance().Register(
      [trace = trace_.get()](const platform::DeviceNotice& notice) {
        if (!IsStationPath(notice.path)) return;
        TraceFile::Device& device = trace->ForDevice(notice.path);
        if (notice.kind == platform::DeviceNotice::Kind::kArrival) {
          trace->Present(device);
        } else {
          trace->Gone(device);
        }
      });
}

StationWatch::~StationWatch() {
  platform::DeviceNotifier::Instance().Unregister(registration_);
}

}  // namespace tvx::trace
