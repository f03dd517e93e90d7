/*
 * Checks a back-end that plays a recorded trace in place of real stations. A test writes trace
 * text to a temporary file, loads it, opens a read and a write pipe by path and then acts as the
 * host: requests it sends are compared with the recording and move the replay on to the answers,
 * removals and arrivals that follow. Finish gives the verdict, an empty string when host and
 * recording agreed, otherwise a German message naming the trace line. Arrivals and removals also
 * reach the process-wide notifier, where a helper collects them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "trace/Replay.h"

namespace tvx::trace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::IoStatus;

constexpr char kPath[] = "hid#vid_16d0&pid_0b47#sim-1";

// A station that answers an identification, restarts on "03 02 c5" and comes back with
// another serial number, answering again.
constexpr char kRestart[] =
    "# a comment\n"
    "0.000000 hid#vid_16d0&pid_0b47#sim-1 +\n"
    "0.100000 hid#vid_16d0&pid_0b47#sim-1 : caps input=65 output=65 feature=0\n"
    "0.100000 hid#vid_16d0&pid_0b47#sim-1 : serial \"0000012A\"\n"
    "0.200000 hid#vid_16d0&pid_0b47#sim-1 > 02 01\n"
    "0.201000 hid#vid_16d0&pid_0b47#sim-1 < 03 01 07\n"
    "0.300000 hid#vid_16d0&pid_0b47#sim-1 > 03 02 c5\n"
    "0.400000 hid#vid_16d0&pid_0b47#sim-1 -\n"
    "0.500000 hid#vid_16d0&pid_0b47#sim-1 +\n"
    "0.600000 hid#vid_16d0&pid_0b47#sim-1 : serial \"0000012B\"\n"
    "0.700000 hid#vid_16d0&pid_0b47#sim-1 > 02 01\n"
    "0.900000 hid#vid_16d0&pid_0b47#sim-1 < 03 01 08\n";

// Owns the trace file and the replay made from it. A test may call Load repeatedly: the file is
// overwritten and the new replay takes the place of the earlier one.
class ReplayBackendTest : public ::testing::Test {
 protected:
  ~ReplayBackendTest() override {
    replay_.reset();
    fs::remove(file_);
  }

  void Load(const std::string& text, ReplayOptions options = {}) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(file_) << text;
    std::string error;
    replay_ = ReplayBackend::Load(file_.string(), options, error);
    ASSERT_NE(replay_, nullptr) << error;
  }

  struct Connection {
    std::unique_ptr<platform::HidPipe> read, write;
  };
  Connection Open(const std::string& path = kPath) {
    std::string error;
    Connection c{replay_->Open(path, platform::PipeAccess::kRead, error),
                 replay_->Open(path, platform::PipeAccess::kWrite, error)};
    EXPECT_TRUE(c.read && c.write) << error;
    return c;
  }

  // Builds a full 65-byte report from a frame: {02, 01} becomes 00 02 01 followed by 62 zero
  // bytes, the leading 0 being the identifier byte.
  static IoStatus Send(Connection& c, std::vector<uint8_t> frame) {
    frame.insert(frame.begin(), 0);
    frame.resize(65);
    platform::Event cancel;
    return c.write->WriteReport(frame, 1000, cancel).status;
  }
  // The frame of the next report, as long as its length byte says; empty when none came.
  static std::vector<uint8_t> Read(Connection& c, uint32_t timeoutMs = 5000) {
    std::vector<uint8_t> report(65);
    platform::Event cancel;
    const auto result = c.read->ReadReport(report, timeoutMs, cancel);
    if (result.status != IoStatus::kOk) return {};
    EXPECT_EQ(result.bytes, 65u);
    EXPECT_EQ(report[0], 0);
    // The length byte counts itself: 00 03 01 07 gives the three bytes 03 01 07. A frame with
    // length byte 0 would come back empty, just like a timeout or a failed read.
    return {report.begin() + 1, report.begin() + 1 + report[1]};
  }

  // The process number keeps test processes running at the same time from overwriting each other's
  // trace.
  fs::path file_ = fs::temp_directory_path() / ("tvx-replay-" + std::to_string(getpid()));
  std::unique_ptr<ReplayBackend> replay_;
};

// The notices the replay posts, in order.
class Notices {
 public:
  // The callback may run on another thread, hence the lock around the list. An object of this
  // class has to exist before the step that causes the notices, as earlier ones are not delivered
  // to it.
  Notices() {
    registration_ =
        platform::DeviceNotifier::Instance().Register([this](const platform::DeviceNotice& notice) {
          std::lock_guard lock(mutex_);
          seen_.push_back(notice);
          changed_.notify_all();
        });
  }
  // The callback holds this object's address, so it is unregistered before the members it uses are
  // destroyed.
  ~Notices() { platform::DeviceNotifier::Instance().Unregister(registration_); }
  std::vector<platform::DeviceNotice> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // Returns early once enough notices are there, else after five seconds with whatever has come;
    // callers therefore check the size before indexing.
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::DeviceNotice> seen_;
  platform::DeviceNotifier::Registration registration_;
};

TEST_F(ReplayBackendTest, AStationAnswersAsRecordedLeavesAndComesBackWithItsNewStrings) {
  Notices notices;
  Load(kRestart);
  const auto found = replay_->Enumerate(platform::kHidInterfaceGuid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, kPath);
  EXPECT_EQ(found[0].vendorId, 0x16D0);
  EXPECT_EQ(found[0].productId, 0x0B47);

  Connection first = Open("HID#VID_16D0&PID_0B47#SIM-1");  // letter case aside
  platform::HidCaps caps;
  ASSERT_TRUE(first.read->GetCaps(caps));
  EXPECT_EQ(caps, (platform::HidCaps{65, 65, 0}));
  std::string serial;
  ASSERT_TRUE(first.read->GetString(platform::HidString::kSerialNumber, serial));
  EXPECT_EQ(serial, "0000012A");
  EXPECT_FALSE(first.read->GetString(platform::HidString::kProduct, serial));  // never read

  ASSERT_EQ(Send(first, {0x02, 0x01}), IoStatus::kOk);
  EXPECT_EQ(Read(first), (std::vector<uint8_t>{0x03, 0x01, 0x07}));
  ASSERT_EQ(Send(first, {0x03, 0x02, 0xC5}), IoStatus::kOk);
  // Two notices, not three: the arrival at 0.000000 is the state at loading and posts none,
  // although the listener was registered before Load.
  const auto seen = notices.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (platform::DeviceNotice{platform::DeviceNotice::Kind::kRemoval, kPath}));
  EXPECT_EQ(seen[1], (platform::DeviceNotice{platform::DeviceNotice::Kind::kArrival, kPath}));
  // The path is back on the bus by now, yet a pipe opened before the removal stays dead; the host
  // has to open the station again.
  EXPECT_EQ(Send(first, {0x02, 0x01}), IoStatus::kFailed) << "the old cable is pulled";

  Connection second = Open();
  ASSERT_TRUE(second.read->GetString(platform::HidString::kSerialNumber, serial));
  EXPECT_EQ(serial, "0000012B");
  ASSERT_EQ(Send(second, {0x02, 0x01}), IoStatus::kOk);
  EXPECT_EQ(Read(second), (std::vector<uint8_t>{0x03, 0x01, 0x08}));
  EXPECT_EQ(replay_->Finish(), "");
}

// What the host sent against what was recorded, for the station of kRestart.
TEST_F(ReplayBackendTest, TheFirstDifferenceEndsTheReplayAndNamesItsLine) {
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> sent;
    const char* verdict;
  } cases[] = {
      {"other bytes", {{0x02, 0x02}}, "Zeile 5, Station "},
      {"never sent",
       {{0x02, 0x01}},
       "Zeile 7, Station hid#vid_16d0&pid_0b47#sim-1: erwartet > "
       "03 02 c5, gesendet wurde nichts mehr."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Load(kRestart);
    Connection connection = Open();
    for (const auto& frame : c.sent)
      Send(connection, frame);
    // In the second case this takes the recorded answer, leaving the restart request as the next
    // thing expected. In the first no answer comes, and the short timeout keeps the wait brief.
    Read(connection, 200);
    const std::string verdict = replay_->Finish();
    EXPECT_NE(verdict.find(c.verdict), std::string::npos) << verdict;
    EXPECT_TRUE(replay_->Enumerate(platform::kHidInterfaceGuid).empty()) << "still on the bus";
  }
  Load(kRestart);
  Connection connection = Open();
  // The length byte 02 ends the frame after two bytes, so the trailing AA counts as padding and
  // the verdict below shows just 02 02.
  Send(connection, {0x02, 0x02, 0xAA});
  EXPECT_EQ(Read(connection), std::vector<uint8_t>()) << "a wrong request gets no answer";
  EXPECT_EQ(replay_->Finish(),
            "Aufzeichnung Zeile 5, Station hid#vid_16d0&pid_0b47#sim-1: erwartet > 02 01, "
            "gesendet > 02 02.");
}

TEST_F(ReplayBackendTest, ARequestBeyondTheRecordingIsOneTooMany) {
  Load("0.0 hid#vid_16d0&pid_0b47#sim-1 +\n0.1 hid#vid_16d0&pid_0b47#sim-1 > 02 01\n");
  Connection connection = Open();
  Send(connection, {0x02, 0x01});
  Send(connection, {0x02, 0x01});
  EXPECT_EQ(Read(connection, 200), std::vector<uint8_t>());
  EXPECT_NE(replay_->Finish().find("Zeile 2, Station hid#vid_16d0&pid_0b47#sim-1: die "
                                   "Aufzeichnung endet hier, gesendet > 02 01."),
            std::string::npos);
}

// A trace from before stations were named: one station, there from the start.
TEST_F(ReplayBackendTest, ATraceWithoutPathsIsOneStation) {
  Load("0.022599 > 02 01\n0.023500 < 03 01 07\n");
  const auto found = replay_->Enumerate(platform::kHidInterfaceGuid);
  ASSERT_EQ(found.size(), 1u);
  // The trace names no path, so the one to open is taken from the enumeration.
  Connection connection = Open(found[0].path);
  ASSERT_EQ(Send(connection, {0x02, 0x01}), IoStatus::kOk);
  EXPECT_EQ(Read(connection), (std::vector<uint8_t>{0x03, 0x01, 0x07}));
  EXPECT_EQ(replay_->Finish(), "");
}

// A station that arrives during the session is not there before its line.
TEST_F(ReplayBackendTest, AStationArrivingLaterIsAbsentUntilItsLine) {
  Load(
      "0.000000 hid#vid_16d0&pid_0b47#sim-1 +\n"
      "0.100000 hid#vid_16d0&pid_0b47#sim-1 > 02 01\n"
      "0.200000 hid#vid_16d0&pid_0b47#sim-2 +\n");
  EXPECT_EQ(replay_->Enumerate(platform::kHidInterfaceGuid).size(), 1u);
  std::string error;
  EXPECT_EQ(replay_->Open("hid#vid_16d0&pid_0b47#sim-2", platform::PipeAccess::kRead, error),
            nullptr);
  EXPECT_NE(error.find("nicht angeschlossen"), std::string::npos);
  Connection connection = Open();
  Send(connection, {0x02, 0x01});
  // The arrival happens in the background, so it is polled for up to 500 times 10 ms, about five
  // seconds.
  for (int i = 0; i < 500 && replay_->Enumerate(platform::kHidInterfaceGuid).size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(replay_->Enumerate(platform::kHidInterfaceGuid).size(), 2u);
  EXPECT_EQ(replay_->Finish(), "");
}

// What stations really send loads and plays as it came: a frame cut where a short report ends,
// a length byte of 0, the same frame again later on its own (a station informing every 100 ms),
// and an answer to each of two equal requests.
TEST_F(ReplayBackendTest, WhatAStationReallySentPlaysAsItCame) {
  // An input size of 9 leaves 8 bytes after the identifier byte. The first answer's length byte
  // 0x30 claims 48 bytes, but its frame is accepted with the 8 that fit.
  Load(
      "0.000000 hid#a +\n"
      "0.000000 hid#a : caps input=9 output=65 feature=0\n"
      "0.100000 hid#a > 02 01\n"
      "0.200000 hid#a < 30 01 02 03 04 05 06 07\n"
      "0.300000 hid#a < 00\n"
      "0.400000 hid#a < 04 22 00 01\n"
      "0.500000 hid#a < 04 22 00 01\n"
      "0.600000 hid#a > 02 01\n"
      "0.600000 hid#a > 02 01\n"
      "0.700000 hid#a < 03 01 07\n"
      "0.700000 hid#a < 03 01 07\n");
  Connection c = Open("hid#a");
  // Returns the 8 data bytes whole, padding included. The fixture's Read would cut by the length
  // byte, which is 48 for the first answer here and 0 for the second.
  const auto next = [&] {
    std::vector<uint8_t> report(9);
    platform::Event cancel;
    const auto result = c.read->ReadReport(report, 5000, cancel);
    EXPECT_EQ(result.status, IoStatus::kOk);
    return std::vector<uint8_t>(report.begin() + 1, report.end());
  };
  ASSERT_EQ(Send(c, {0x02, 0x01}), IoStatus::kOk);
  EXPECT_EQ(next(), (std::vector<uint8_t>{0x30, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
  EXPECT_EQ(next(), (std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0, 0, 0}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(next(), (std::vector<uint8_t>{0x04, 0x22, 0x00, 0x01, 0, 0, 0, 0}));
  // Both requests go out before either answer is read, so two equal answers with the same time are
  // legitimate here.
  ASSERT_EQ(Send(c, {0x02, 0x01}), IoStatus::kOk);
  ASSERT_EQ(Send(c, {0x02, 0x01}), IoStatus::kOk);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(next(), (std::vector<uint8_t>{0x03, 0x01, 0x07, 0, 0, 0, 0, 0}));
  EXPECT_EQ(replay_->Finish(), "");
}

// With the recorded pace, an answer that came 200 ms after its request comes no sooner.
TEST_F(ReplayBackendTest, TheRecordedPaceKeepsTheGapBeforeAnAnswer) {
  Notices notices;
  Load(kRestart, {.recordedTiming = true});
  Connection first = Open();
  Send(first, {0x02, 0x01});
  Read(first);
  Send(first, {0x03, 0x02, 0xC5});
  ASSERT_EQ(notices.WaitFor(2).size(), 2u) << "the station did not come back";
  Connection second = Open();
  // Timed from before the request: a test thread that is scheduled late after sending must not
  // make a punctual answer look early.
  const auto sending = std::chrono::steady_clock::now();
  Send(second, {0x02, 0x01});
  EXPECT_EQ(Read(second), (std::vector<uint8_t>{0x03, 0x01, 0x08}));
  // The gap is 0.900000 minus 0.700000 in the recording. Just the lower bound is checked, so a
  // slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - sending, 200ms) << "the answer came early";
  EXPECT_EQ(replay_->Finish(), "");
}

TEST_F(ReplayBackendTest, AFileThatIsNoTraceIsRefusedWithItsLine) {
  // A few cases turn on counting. With input=4 a report holds 3 bytes after the identifier byte,
  // so a 4-byte frame cannot fit. Equal answers at the same time are allowed once per request:
  // after one request the second answer is refused, after two requests the third.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"0.1 hid#a +\n0.2 hid#a > 02 01\nnonsense\n", "Zeile 3: keine Zeit"},
      {"0.1 > 02 01\n0.2 hid#a +\n0.3 hid#b +\n", "Zeile 1: ohne Gerätepfad, bei mehreren"},
      {"", "ist leer"},
      {"# program: tvxboot\n\n", "ist leer"},
      // Frames that no report of their station gives; of two, the first in the file.
      {"0.1 hid#a +\n0.2 hid#a > 03 01\n",
       "Zeile 2: das Längenbyte sagt 3, der Rahmen hat 2 Bytes"},
      {"0.1 hid#a +\n0.2 hid#b +\n0.3 hid#b > 02 01\n0.4 hid#b < 02 01 07\n0.5 hid#a > 00 01\n",
       "Zeile 4: das Längenbyte sagt 2, der Rahmen hat 3 Bytes"},
      {"0.1 hid#a +\n0.1 hid#a : caps input=4 output=65 feature=0\n0.2 hid#a > 02 01\n"
       "0.3 hid#a < 04 01 02 03\n",
       "Zeile 4: der Rahmen hat 4 Bytes, ein Bericht der Station fasst nur 3"},
      // The same answer line twice, where the host asked once.
      {"0.1 hid#a +\n0.2 hid#a > 02 01\n0.3 hid#a < 03 01 07\n0.3 hid#a < 03 01 07\n",
       "Zeile 4: dieselbe Antwort wie Zeile 3 noch einmal, ohne Anfrage dazwischen"},
      {"0.1 hid#a +\n0.2 hid#a > 02 01\n0.2 hid#a > 02 01\n0.3 hid#a < 03 01 07\n"
       "0.3 hid#a < 03 01 07\n0.3 hid#a < 03 01 07\n",
       "Zeile 6: dieselbe Antwort wie Zeile 5 noch einmal"},
  };
  for (const auto& c : cases) {
    std::ofstream(file_) << c.text;
    std::string error;
    // Load reports a bad file by returning null and filling the error text, so each message is
    // looked for there.
    EXPECT_EQ(ReplayBackend::Load(file_.string(), {}, error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  // The trace file is a regular file, so a path below it cannot exist.
  EXPECT_EQ(ReplayBackend::Load((file_ / "none").string(), {}, error), nullptr);
  EXPECT_NE(error.find("gibt es nicht"), std::string::npos) << error;
}

}  // namespace
}  // namespace tvx::trace
