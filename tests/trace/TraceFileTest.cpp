#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/ScriptedBackend.h"
#include "trace/TraceFile.h"
#include "trace/TraceLine.h"

namespace tvx::trace {
namespace {

namespace fs = std::filesystem;
using platform::IoResult;
using platform::IoStatus;
using namespace std::chrono_literals;

fs::path TracePath(const std::string& name) {
  return fs::temp_directory_path() / ("tvx-trace-" + std::to_string(getpid()) + "-" + name);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Parsed {
  std::string path;
  char direction = 0;              // '>' or '<'
  std::vector<std::string> bytes;  // of the frame, in hex
  std::string text;
};

// The report lines of a trace; checks that every line reads back and times never go back.
std::vector<Parsed> ParseTrace(const std::string& text) {
  std::vector<Parsed> lines;
  std::istringstream input(text);
  double last = 0;
  size_t number = 0;
  for (std::string line; std::getline(input, line);) {
    std::string error;
    const auto parsed = ParseLine(line, ++number, error);
    EXPECT_TRUE(parsed) << error << ": " << line;
    if (!parsed) continue;
    EXPECT_GE(parsed->seconds, last) << line;
    last = parsed->seconds;
    if (parsed->kind != LineKind::kRequest && parsed->kind != LineKind::kAnswer) continue;
    Parsed report{parsed->path, parsed->kind == LineKind::kRequest ? '>' : '<', {}, line};
    for (const uint8_t byte : parsed->frame)
      report.bytes.push_back(HexText(std::span(&byte, 1)));
    lines.push_back(std::move(report));
  }
  return lines;
}

TEST(Trace, AFrameIsAsLongAsItsLengthByteSaysAtMost64Bytes) {
  struct Case {
    std::vector<uint8_t> report;  // identifier byte first
    const char* text;
  } cases[] = {
      {{0, 2, 0x01, 0, 0}, "02 01"},
      {{0, 4, 0xAB, 0x0C, 0xFF, 0, 0}, "04 ab 0c ff"},
      {{0, 0, 0x01}, "00"},  // a length byte of 0 still shows itself
      {{0}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HexText(FrameOf(c.report)), c.text);
  std::vector<uint8_t> full(65, 0x11);
  full[1] = 0xFF;  // claims more than a report holds
  EXPECT_EQ(FrameOf(full).size(), 64u);
}

// A station that answers at once: the answer is there for the reader before the write of its
// request returns, and the write lingers until the reader has come back for the next report,
// as a busy machine may schedule the two threads. A trace that notes a request only after its
// write returns writes the answer first.
class InstantPeer {
 public:
  IoResult Write(std::span<const uint8_t> report) {
    std::unique_lock lock(mutex_);
    std::vector<uint8_t> answer(report.begin(), report.end());
    answer[2] |= 0x80;
    answers_.push_back(std::move(answer));
    changed_.notify_all();
    const uint64_t written = ++written_;
    // The reader's next call means it is done with this answer. Bounded: a trace that holds
    // the answer back until the request is written keeps the reader from coming back.
    changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return readCalls_ > written; });
    return {IoStatus::kOk, static_cast<uint32_t>(report.size())};
  }

  IoResult Read(std::span<uint8_t> buffer) {
    std::unique_lock lock(mutex_);
    ++readCalls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty(); });
    const std::vector<uint8_t> answer = std::move(answers_.front());
    answers_.pop_front();
    changed_.notify_all();
    std::copy(answer.begin(), answer.end(), buffer.begin());
    return {IoStatus::kOk, static_cast<uint32_t>(answer.size())};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> answers_;
  uint64_t written_ = 0;
  uint64_t readCalls_ = 0;
};

class PeerPipe final : public platform::HidPipe {
 public:
  explicit PeerPipe(InstantPeer& peer) : peer_(peer) {}
  IoResult ReadReport(std::span<uint8_t> buffer, uint32_t, platform::Event&) override {
    return peer_.Read(buffer);
  }
  IoResult WriteReport(std::span<const uint8_t> report, uint32_t, platform::Event&) override {
    return peer_.Write(report);
  }
  bool GetCaps(platform::HidCaps&) override { return false; }
  bool SetNumInputBuffers(uint32_t) override { return true; }
  bool GetString(platform::HidString, std::string&) override { return false; }

 private:
  InstantPeer& peer_;
};

// A back-end whose pipes the test makes, by path.
class TestBackend final : public platform::HidBackend {
 public:
  using Opener = std::function<std::unique_ptr<platform::HidPipe>(const std::string& path)>;
  explicit TestBackend(Opener open) : open_(std::move(open)) {}
  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID&) override { return {}; }
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess,
                                          std::string&) override {
    return open_(path);
  }
  std::optional<platform::HidHold> Hold(const std::string&, std::string&) override {
    return platform::HidHold();
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

 private:
  Opener open_;
};

// Several devices at once, each written through one pipe and read through another, opened
// with the path in another letter case: a trace that orders per pipe, or tells the two cases
// apart, writes an answer before its request.
TEST(Trace, OnEachDeviceARequestStandsBeforeItsAnswerAndTimesNeverGoBack) {
  const fs::path path = TracePath("order");
  constexpr int kDevices = 3;
  constexpr int kExchanges = 100;
  std::deque<InstantPeer> peers(kDevices);
  {
    std::string error;
    auto trace = TraceFile::Create(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    auto backend = TracedBackend(
        std::make_unique<TestBackend>([&](const std::string& device) {
          return std::make_unique<PeerPipe>(peers.at(static_cast<size_t>(device.back() - '0')));
        }),
        trace);
    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d) {
      auto writer =
          backend->Open("STATION" + std::to_string(d), platform::PipeAccess::kWrite, error);
      auto reader =
          backend->Open("station" + std::to_string(d), platform::PipeAccess::kRead, error);
      threads.emplace_back([reader = std::move(reader)] {
        platform::Event cancel;
        std::vector<uint8_t> buffer(65);
        for (int i = 0; i < kExchanges; ++i)
          reader->ReadReport(buffer, platform::kInfinite, cancel);
      });
      threads.emplace_back([writer = std::move(writer), d] {
        platform::Event cancel;
        for (int i = 0; i < kExchanges; ++i) {
          std::vector<uint8_t> request(65, 0);
          request[1] = 4;
          request[2] = 0x01;
          request[3] = static_cast<uint8_t>(d);
          request[4] = static_cast<uint8_t>(i);
          writer->WriteReport(request, 1000, cancel);
        }
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }

  std::set<std::pair<std::string, std::string>> requested;  // device, sequence number
  const std::vector<Parsed> lines = ParseTrace(ReadAll(path));
  for (const Parsed& line : lines) {
    ASSERT_EQ(line.bytes.size(), 4u) << line.text;
    const std::pair<std::string, std::string> exchange(line.bytes[2], line.bytes[3]);
    if (line.direction == '>') {
      requested.insert(exchange);
    } else {
      EXPECT_EQ(line.bytes[1], "81") << line.text;
      EXPECT_EQ(requested.count(exchange), 1u) << "answer before its request: " << line.text;
    }
  }
  EXPECT_EQ(lines.size(), 2u * kDevices * kExchanges);
  EXPECT_EQ(requested.size(), static_cast<size_t>(kDevices * kExchanges));
  fs::remove(path);
}

TEST(Trace, AReportThatDidNotGoOutHasNoLine) {
  const fs::path path = fs::temp_directory_path() / ("tvx-trace-" + std::to_string(getpid()));
  {
    std::string error;
    auto trace = TraceFile::Create(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    TraceFile::Device& device = trace->ForDevice("station");
    const std::vector<uint8_t> report = {0, 2, 0x01};
    for (IoStatus status : {IoStatus::kTimedOut, IoStatus::kCancelled, IoStatus::kFailed}) {
      EXPECT_EQ(trace->Send(device, report, [&] { return IoResult{status, 0}; }).status, status);
    }
    trace->Send(device, report, [] { return IoResult{IoStatus::kOk, 3}; });
  }
  std::ifstream file(path);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_NE(line.find(" station > 02 01"), std::string::npos) << line;
  EXPECT_FALSE(std::getline(file, line)) << line;
  file.close();  // Windows removes no open file
  fs::remove(path);
}

// A write that waits in the back-end until the test lets it go, as a real device's write waits
// until its report has gone out.
class HeldWrite {
 public:
  IoResult Wait(std::span<const uint8_t> report) {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return {IoStatus::kOk, static_cast<uint32_t>(report.size())};
  }
  bool Entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class HeldPipe final : public platform::HidPipe {
 public:
  explicit HeldPipe(HeldWrite& held) : held_(held) {}
  IoResult ReadReport(std::span<uint8_t>, uint32_t, platform::Event&) override { return {}; }
  IoResult WriteReport(std::span<const uint8_t> report, uint32_t, platform::Event&) override {
    return held_.Wait(report);
  }
  bool GetCaps(platform::HidCaps&) override { return false; }
  bool SetNumInputBuffers(uint32_t) override { return true; }
  bool GetString(platform::HidString, std::string&) override { return false; }

 private:
  HeldWrite& held_;
};

// Lines are in the file while the trace goes on, not only at its end.
bool FileHasLines(const fs::path& path, size_t count) {
  for (int i = 0; i < 10000; ++i) {
    const std::string text = ReadAll(path);
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// One station's request does not go out; another station exchanges a report meanwhile. Its lines
// are in the file while the first one still waits, and the first one's line, timed before them,
// comes after them without going back in time.
TEST(Trace, AStationWhoseWriteIsHeldUpHoldsNoOtherStationUp) {
  const fs::path path = TracePath("held");
  testing::ScriptedBackend scripted;
  const auto station = scripted.Add({});
  testing::PeerThread peer(station, testing::Echo);
  HeldWrite held;
  {
    std::string error;
    auto trace = TraceFile::Create(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    auto backend = TracedBackend(
        std::make_unique<TestBackend>([&](const std::string& device) {
          std::string ignored;
          return device == "held" ? std::make_unique<HeldPipe>(held)
                                  : scripted.Open(device, platform::PipeAccess::kRead, ignored);
        }),
        trace);
    auto heldWriter = backend->Open("held", platform::PipeAccess::kWrite, error);
    auto writer = backend->Open(station->Config().path, platform::PipeAccess::kWrite, error);
    auto reader = backend->Open(station->Config().path, platform::PipeAccess::kRead, error);
    ASSERT_TRUE(heldWriter && writer && reader);

    std::thread holding([&] {
      platform::Event cancel;
      heldWriter->WriteReport(std::vector<uint8_t>{0, 2, 0x0A}, platform::kInfinite, cancel);
    });
    EXPECT_TRUE(held.Entered());
    auto exchange = std::async(std::launch::async, [&] {
      platform::Event cancel;
      std::vector<uint8_t> report(65, 0);
      report[1] = 2;
      report[2] = 0x01;
      writer->WriteReport(report, 1000, cancel);
      reader->ReadReport(report, 5000, cancel);
    });
    EXPECT_TRUE(exchange.wait_for(10s) == std::future_status::ready)
        << "a station waited for another one's write";
    EXPECT_TRUE(FileHasLines(path, 2)) << "the lines wait for another station's write";
    held.Release();
    holding.join();
  }

  std::vector<std::string> texts;
  for (const Parsed& line : ParseTrace(ReadAll(path))) {
    texts.push_back((line.path == "held" ? "held " : "") + std::string(1, line.direction) + ' ' +
                    line.bytes[0] + ' ' + line.bytes[1]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"> 02 01", "< 02 01", "held > 02 0a"}));
  fs::remove(path);
}

#ifndef _WIN32
// A file that takes nothing for a while, as a pipe whose reader is busy: the stations go on, and
// once the file takes lines again every one of them arrives by the end of the trace.
TEST(Trace, AFileThatTakesNothingForAWhileHoldsNoStationUpAndLosesNoLine) {
  const fs::path path = TracePath("fifo");
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << errno;
  // Opened first, without waiting for a writer, so that the trace's open does not wait either.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << errno;
  std::string error;
  auto trace = TraceFile::Create(path.string(), error);
  ASSERT_NE(trace, nullptr) << error;
  TraceFile::Device& device = trace->ForDevice("station");

  constexpr size_t kReports = 4000;  // many times what the pipe holds
  auto sending = std::async(std::launch::async, [&] {
    std::vector<uint8_t> report(65, 0xAA);
    report[1] = 64;
    for (size_t i = 0; i < kReports; ++i)
      trace->Send(device, report, [] { return IoResult{IoStatus::kOk, 65}; });
  });
  EXPECT_TRUE(sending.wait_for(10s) == std::future_status::ready)
      << "a station waited for the file";

  fcntl(reader, F_SETFL, 0);
  std::string text;
  std::thread draining([&] {
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<size_t>(n));
  });
  sending.wait();
  trace.reset();  // the end of the file for the reader
  draining.join();
  close(reader);
  fs::remove(path);
  EXPECT_EQ(ParseTrace(text).size(), kReports);
}

// A file that refuses every line, as a full disk: the stations go on, and the end of the trace
// neither waits for the file nor breaks.
TEST(Trace, AFileThatRefusesEveryLineStopsNothing) {
  std::string error;
  auto trace = TraceFile::Create("/dev/full", error);
  if (!trace) GTEST_SKIP() << error;
  TraceFile::Device& device = trace->ForDevice("station");
  const std::vector<uint8_t> report = {0, 2, 0x01};
  const auto sent = [] { return IoResult{IoStatus::kOk, 3}; };
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(trace->Send(device, report, sent).status, IoStatus::kOk);
    trace->Receive(device, report, TraceFile::Clock::now());
  }
  trace.reset();
}
#endif

}  // namespace
}  // namespace tvx::trace
