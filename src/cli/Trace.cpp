#include "cli/Trace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/SystemError.h"

namespace tvx::cli {

class TraceFile::Device {
 public:
  // Held while a request is handed over, so that its answer's line is queued after the request's.
  std::mutex order;
};

// The stations queue their lines; one thread writes them. The queue's lock is held only for a
// push or a swap, never for the file, so a slow or failing file holds no station up.
struct TraceFile::State {
  struct Line {
    Clock::time_point at;
    char direction;
    std::string frame;
  };

  std::FILE* file;
  Clock::time_point start = Clock::now();
  double lastSeconds = 0;  // of the last line written; the writer's alone

  std::mutex mutex;
  std::condition_variable queued;
  std::vector<Line> lines;
  bool closing = false;

  std::mutex devicesMutex;
  std::map<std::string, Device> devices;  // by lower-case path; a few per run

  std::thread writer;

  void Push(Clock::time_point at, char direction, std::string frame) {
    {
      std::lock_guard lock(mutex);
      lines.push_back({at, direction, std::move(frame)});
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
      for (const Line& line : batch)
        WriteLine(line);
      // A trace is read when something went wrong, possibly after the program was killed. A
      // line the file refuses is lost; the next ones are tried all the same.
      std::fflush(file);
      batch.clear();
      lock.lock();
    }
  }

  void WriteLine(const Line& line) {
    // A line queued after another may have been timed before it: a request whose handing over
    // took a while, an answer that waited for its request. Its time must not go back.
    const double seconds =
        std::max(std::chrono::duration<double>(line.at - start).count(), lastSeconds);
    lastSeconds = seconds;
    std::fprintf(file, "%.6f %c %s\n", seconds, line.direction, line.frame.c_str());
  }
};

std::shared_ptr<TraceFile> TraceFile::Create(const std::string& path, std::string& error) {
  // Windows refuses a folder as "access denied"; say what it is on every system.
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
  std::FILE* file = folder ? nullptr : std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "Die Aufzeichnung " + path +
            " kann nicht geschrieben werden: " + platform::SystemErrorText(folder ? EISDIR : errno);
    return nullptr;
  }
  try {
    return std::shared_ptr<TraceFile>(new TraceFile(file));
  } catch (const std::system_error& e) {  // no thread for the writer
    std::fclose(file);
    error = "Die Aufzeichnung " + path +
            " kann nicht geschrieben werden: " + platform::SystemErrorText(e.code());
    return nullptr;
  }
}

TraceFile::TraceFile(std::FILE* file) : state_(std::make_unique<State>()) {
  state_->file = file;
  state_->writer = std::thread([state = state_.get()] { state->Write(); });
}

TraceFile::~TraceFile() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->queued.notify_one();
  state_->writer.join();
  std::fclose(state_->file);
}

TraceFile::Device& TraceFile::ForDevice(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard lock(state_->devicesMutex);
  return state_->devices[key];
}

std::string FrameText(std::span<const uint8_t> report) {
  if (report.size() <= 1) return {};
  const std::span<const uint8_t> frame = report.subspan(1);
  // The length byte counts itself; a frame is never shorter than that byte.
  const size_t length = std::clamp<size_t>(frame[0], 1, std::min<size_t>(frame.size(), 64));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[frame[i] >> 4];
    text += kDigits[frame[i] & 0x0F];
  }
  return text;
}

platform::IoResult TraceFile::Send(Device& device, std::span<const uint8_t> report,
                                   const std::function<platform::IoResult()>& write) {
  std::string frame = FrameText(report);
  std::lock_guard order(device.order);
  const Clock::time_point at = Clock::now();
  const platform::IoResult result = write();
  if (result.status == platform::IoStatus::kOk && report.size() > 1)
    state_->Push(at, '>', std::move(frame));
  return result;
}

void TraceFile::Receive(Device& device, std::span<const uint8_t> report, Clock::time_point readAt) {
  if (report.size() <= 1) return;
  std::string frame = FrameText(report);
  std::lock_guard order(device.order);
  state_->Push(readAt, '<', std::move(frame));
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
  bool GetCaps(platform::HidCaps& caps) override { return inner_->GetCaps(caps); }
  bool SetNumInputBuffers(uint32_t count) override { return inner_->SetNumInputBuffers(count); }
  bool GetString(platform::HidString which, std::string& text) override {
    return inner_->GetString(which, text);
  }

 private:
  std::unique_ptr<platform::HidPipe> inner_;
  std::shared_ptr<TraceFile> trace_;
  TraceFile::Device& device_;  // kept by trace_
};

class TracedBackendImpl final : public platform::HidBackend {
 public:
  TracedBackendImpl(std::unique_ptr<platform::HidBackend> inner, std::shared_ptr<TraceFile> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {}

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override {
    return inner_->Enumerate(guid);
  }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override {
    auto pipe = inner_->Open(path, access, error);
    if (!pipe) return nullptr;
    // The read and the write pipe of one device share its order.
    return std::make_unique<TracedPipe>(std::move(pipe), trace_, trace_->ForDevice(path));
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override {
    return inner_->CreateWatcher();
  }

 private:
  std::unique_ptr<platform::HidBackend> inner_;
  std::shared_ptr<TraceFile> trace_;
};

}  // namespace

std::unique_ptr<platform::HidBackend> TracedBackend(std::unique_ptr<platform::HidBackend> inner,
                                                    std::shared_ptr<TraceFile> trace) {
  return std::make_unique<TracedBackendImpl>(std::move(inner), std::move(trace));
}

}  // namespace tvx::cli
