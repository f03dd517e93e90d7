#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/Trace.h"

namespace tvx::cli {
namespace {

namespace fs = std::filesystem;
using platform::IoResult;
using platform::IoStatus;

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
    EXPECT_EQ(FrameText(c.report), c.text);
  std::vector<uint8_t> full(65, 0x11);
  full[1] = 0xFF;  // claims more than a report holds
  EXPECT_EQ(FrameText(full).size(), 64u * 3 - 1);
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

class PeerBackend final : public platform::HidBackend {
 public:
  explicit PeerBackend(InstantPeer& peer) : peer_(peer) {}
  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID&) override { return {}; }
  std::unique_ptr<platform::HidPipe> Open(const std::string&, platform::PipeAccess,
                                          std::string&) override {
    return std::make_unique<PeerPipe>(peer_);
  }
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

 private:
  InstantPeer& peer_;
};

TEST(Trace, ARequestStandsBeforeItsAnswerAndTimesNeverGoBack) {
  const fs::path path = fs::temp_directory_path() / ("tvx-trace-" + std::to_string(getpid()));
  constexpr int kExchanges = 100;
  InstantPeer peer;
  {
    std::string error;
    auto trace = TraceFile::Create(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    auto backend = TracedBackend(std::make_unique<PeerBackend>(peer), trace);
    auto writer = backend->Open("station", platform::PipeAccess::kWrite, error);
    auto reader = backend->Open("station", platform::PipeAccess::kRead, error);
    platform::Event cancel;
    std::thread reading([&] {
      std::vector<uint8_t> buffer(65);
      for (int i = 0; i < kExchanges; ++i)
        reader->ReadReport(buffer, platform::kInfinite, cancel);
    });
    for (int i = 0; i < kExchanges; ++i) {
      std::vector<uint8_t> request(65, 0);
      request[1] = 3;
      request[2] = 0x01;
      request[3] = static_cast<uint8_t>(i);
      writer->WriteReport(request, 1000, cancel);
    }
    reading.join();
  }

  std::ifstream file(path);
  std::set<std::string> requested;  // sequence numbers
  double last = 0;
  int lines = 0;
  for (std::string line; std::getline(file, line); ++lines) {
    std::istringstream fields(line);
    double seconds = 0;
    char direction = 0;
    std::string length, header, sequence;
    fields >> seconds >> direction >> length >> header >> sequence;
    EXPECT_GE(seconds, last) << line;
    last = seconds;
    if (direction == '>') {
      requested.insert(sequence);
    } else {
      EXPECT_EQ(header, "81") << line;
      EXPECT_EQ(requested.count(sequence), 1u) << "answer before its request: " << line;
    }
  }
  EXPECT_EQ(lines, 2 * kExchanges);
  EXPECT_EQ(requested.size(), static_cast<size_t>(kExchanges));
  file.close();  // Windows removes no open file
  fs::remove(path);
}

TEST(Trace, AReportThatDidNotGoOutHasNoLine) {
  const fs::path path = fs::temp_directory_path() / ("tvx-trace-" + std::to_string(getpid()));
  {
    std::string error;
    auto trace = TraceFile::Create(path.string(), error);
    ASSERT_NE(trace, nullptr) << error;
    const std::vector<uint8_t> report = {0, 2, 0x01};
    for (IoStatus status : {IoStatus::kTimedOut, IoStatus::kCancelled, IoStatus::kFailed}) {
      EXPECT_EQ(trace->Send(report, [&] { return IoResult{status, 0}; }).status, status);
    }
    trace->Send(report, [] { return IoResult{IoStatus::kOk, 3}; });
  }
  std::ifstream file(path);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_NE(line.find(" > 02 01"), std::string::npos) << line;
  EXPECT_FALSE(std::getline(file, line)) << line;
  file.close();  // Windows removes no open file
  fs::remove(path);
}

}  // namespace
}  // namespace tvx::cli
