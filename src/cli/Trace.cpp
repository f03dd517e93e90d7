#include "cli/Trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/SystemError.h"

namespace tvx::cli {

struct TraceFile::State {
  std::FILE* file;
  // Held while a request is handed over, so that its answer's line waits for the request's.
  std::mutex mutex;
  Clock::time_point start = Clock::now();
  double lastSeconds = 0;  // of the last line written

  void WriteLine(Clock::time_point at, char direction, const std::string& frame) {
    // An answer read while a request was being handed over gets its line after the request's;
    // its time must not go back behind it.
    const double seconds = std::max(std::chrono::duration<double>(at - start).count(), lastSeconds);
    lastSeconds = seconds;
    std::fprintf(file, "%.6f %c %s\n", seconds, direction, frame.c_str());
    // A trace is read when something went wrong, possibly after the program was killed.
    std::fflush(file);
  }
};

std::shared_ptr<TraceFile> TraceFile::Create(const std::string& path, std::string& error) {
  // Windows refuses a folder as "access denied"; say what it is on every system.
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(path, ec);
  std::FILE* file = folder ? nullptr : std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "Die Aufzeichnung " + path + " kann nicht geschrieben werden: " +
            platform::SystemErrorText(folder ? EISDIR : errno);
    return nullptr;
  }
  return std::shared_ptr<TraceFile>(new TraceFile(file));
}

TraceFile::TraceFile(std::FILE* file) : state_(std::make_unique<State>()) {
  state_->file = file;
}

TraceFile::~TraceFile() {
  std::fclose(state_->file);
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

platform::IoResult TraceFile::Send(std::span<const uint8_t> report,
                                   const std::function<platform::IoResult()>& write) {
  const std::string frame = FrameText(report);
  std::lock_guard lock(state_->mutex);
  const Clock::time_point at = Clock::now();
  const platform::IoResult result = write();
  if (result.status == platform::IoStatus::kOk && report.size() > 1)
    state_->WriteLine(at, '>', frame);
  return result;
}

void TraceFile::Receive(std::span<const uint8_t> report, Clock::time_point readAt) {
  if (report.size() <= 1) return;
  const std::string frame = FrameText(report);
  std::lock_guard lock(state_->mutex);
  state_->WriteLine(readAt, '<', frame);
}

namespace {

class TracedPipe final : public platform::HidPipe {
 public:
  TracedPipe(std::unique_ptr<platform::HidPipe> inner, std::shared_ptr<TraceFile> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {}

  platform::IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs,
                                platform::Event& cancel) override {
    const platform::IoResult result = inner_->ReadReport(buffer, timeoutMs, cancel);
    if (result.status == platform::IoStatus::kOk) {
      // Its time before waiting for the trace, which a request may hold.
      const TraceFile::Clock::time_point readAt = TraceFile::Clock::now();
      trace_->Receive(buffer.first(std::min<size_t>(result.bytes, buffer.size())), readAt);
    }
    return result;
  }
  platform::IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                                 platform::Event& cancel) override {
    return trace_->Send(report, [&] { return inner_->WriteReport(report, timeoutMs, cancel); });
  }
  bool GetCaps(platform::HidCaps& caps) override { return inner_->GetCaps(caps); }
  bool SetNumInputBuffers(uint32_t count) override { return inner_->SetNumInputBuffers(count); }
  bool GetString(platform::HidString which, std::string& text) override {
    return inner_->GetString(which, text);
  }

 private:
  std::unique_ptr<platform::HidPipe> inner_;
  std::shared_ptr<TraceFile> trace_;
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
    return std::make_unique<TracedPipe>(std::move(pipe), trace_);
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
