#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Tick.h"
#include "platform/hidraw/ReportChannel.h"

namespace tvx::platform::hidraw {
namespace {

using Bytes = std::vector<uint8_t>;

// A socketpair standing in for a hidraw node: the host end goes into the channel, the test
// plays the device on the other.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    host = UniqueFd(fds[0]);
    device = UniqueFd(fds[1]);
  }
  void Send(const Bytes& report) const {
    ASSERT_EQ(send(device.Get(), report.data(), report.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(report.size()));
  }
  Bytes Receive() const {
    Bytes report(512);
    const ssize_t n = recv(device.Get(), report.data(), report.size(), 0);
    report.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return report;
  }
  // Everything the device has not read yet.
  std::vector<Bytes> Drain() const {
    std::vector<Bytes> reports;
    Bytes report(512);
    for (ssize_t n; (n = recv(device.Get(), report.data(), report.size(), MSG_DONTWAIT)) >= 0;)
      reports.emplace_back(report.begin(), report.begin() + n);
    return reports;
  }
  // Fills the host's send buffer so that the next write finds no room.
  void Clog() const {
    const Bytes filler(65, 0xEE);
    while (send(host.Get(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
  }
  UniqueFd host;
  UniqueFd device;
};

Bytes ReadOne(ReportChannel& channel, Event& cancel, IoStatus expected, size_t size = 65) {
  Bytes buffer(size);
  const IoResult result = channel.Read(buffer, kInfinite, cancel);
  EXPECT_EQ(result.status, expected);
  buffer.resize(result.bytes);
  return buffer;
}

TEST(ReportChannel, ReadsDeliverTheIdentifierByteFirst) {
  struct Case {
    bool numbered;
    Bytes sent;
    Bytes delivered;
    size_t buffer;
  } cases[] = {
      {false, {0xAA, 0xBB}, {0x00, 0xAA, 0xBB}, 65},  // hidraw leaves it out: put a 0 in front
      {true, {0x05, 0xAA, 0xBB}, {0x05, 0xAA, 0xBB}, 65},
      {false, {1, 2, 3, 4, 5}, {0, 1, 2}, 3},  // a longer report is cut to the buffer
  };
  for (const auto& c : cases) {
    Pair pair;
    ReportChannel channel(std::move(pair.host), c.numbered);
    Event cancel;
    pair.Send(c.sent);
    EXPECT_EQ(ReadOne(channel, cancel, IoStatus::kOk, c.buffer), c.delivered);
  }
}

TEST(ReportChannel, CancelEndsAPendingReadButAReportThatIsThereWins) {
  Pair pair;
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  std::thread canceller([&] {
    Sleep(5);
    cancel.Set();
  });
  ReadOne(channel, cancel, IoStatus::kCancelled);
  canceller.join();

  pair.Send({0x42});
  cancel.Set();
  EXPECT_EQ(ReadOne(channel, cancel, IoStatus::kOk), (Bytes{0, 0x42}));
  EXPECT_TRUE(cancel.TryConsume());
}

TEST(ReportChannel, AfterUnplugQueuedReportsAreDrainedThenReadsFailOnceAndWaitForCancel) {
  Pair pair;
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  pair.Send({1});
  pair.Send({2});
  pair.device.Reset();
  EXPECT_EQ(ReadOne(channel, cancel, IoStatus::kOk), (Bytes{0, 1}));
  EXPECT_EQ(ReadOne(channel, cancel, IoStatus::kOk), (Bytes{0, 2}));
  ReadOne(channel, cancel, IoStatus::kFailed);
  EXPECT_TRUE(channel.Gone());

  // No spinning on a dead device: the next read only ends by cancel.
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    ReadOne(channel, cancel, IoStatus::kCancelled);
    returned.store(true);
  });
  Sleep(20);
  EXPECT_FALSE(returned.load());
  cancel.Set();
  reader.join();
}

TEST(ReportChannel, AReadWithATimeLimitTakesAReportThatIsThereOrTimesOut) {
  Pair pair;
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  Bytes buffer(65);
  EXPECT_EQ(channel.Read(buffer, 0, cancel).status, IoStatus::kTimedOut);
  EXPECT_EQ(channel.Read(buffer, 5, cancel).status, IoStatus::kTimedOut);
  pair.Send({0x42});
  const IoResult result = channel.Read(buffer, 0, cancel);
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result.bytes), (Bytes{0, 0x42}));

  // A gone device keeps the limit too.
  pair.device.Reset();
  EXPECT_EQ(channel.Read(buffer, 5, cancel).status, IoStatus::kFailed);
  EXPECT_EQ(channel.Read(buffer, 5, cancel).status, IoStatus::kTimedOut);
}

// Injected read errors: each entry is what one read call does.
std::vector<int> gReadErrors;
ssize_t FailingRead(int fd, void* buffer, size_t count) {
  if (!gReadErrors.empty()) {
    errno = gReadErrors.front();
    gReadErrors.erase(gReadErrors.begin());
    return -1;
  }
  return ::read(fd, buffer, count);
}
const FdOps kFailingReadOps{FailingRead, SystemFdOps().write};

TEST(ReportChannel, ReadErrorsEitherRetryOrMarkTheDeviceGone) {
  struct Case {
    std::vector<int> errors;
    IoStatus status;
    bool gone;
  } cases[] = {
      {{EINTR}, IoStatus::kOk, false},
      {{EAGAIN, EINTR}, IoStatus::kOk, false},
      {{EIO}, IoStatus::kFailed, true},
      {{ENODEV}, IoStatus::kFailed, true},
  };
  for (const auto& c : cases) {
    Pair pair;
    ReportChannel channel(std::move(pair.host), false, kFailingReadOps);
    Event cancel;
    pair.Send({7});
    gReadErrors = c.errors;
    ReadOne(channel, cancel, c.status);
    EXPECT_EQ(channel.Gone(), c.gone) << c.errors.front();
  }
  gReadErrors.clear();
}

TEST(ReportChannel, WritesPassTheReportAsItIs) {
  Pair pair;
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  const Bytes report = {0, 5, 0x12, 0x34};
  const IoResult result = channel.Write(report, 1000, cancel);
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(result.bytes, 4u);
  EXPECT_EQ(pair.Receive(), report);
}

// hidraw's way: the write blocks in the kernel, so it runs on the channel's thread.
TEST(ReportChannel, AStuckWriteIsGivenUpInTimeAndGoesOutLater) {
  Pair pair;
  pair.Clog();
  ReportChannel channel(std::move(pair.host), false, SystemFdOps(), WritePath::kThread);
  Event cancel;
  EXPECT_EQ(channel.Write(Bytes{0, 1}, 20, cancel).status, IoStatus::kTimedOut);
  // The abandoned report still holds the line; the next write's time runs out waiting for it.
  EXPECT_EQ(channel.Write(Bytes{0, 2}, 20, cancel).status, IoStatus::kTimedOut);
  cancel.Set();
  EXPECT_EQ(channel.Write(Bytes{0, 3}, kInfinite, cancel).status, IoStatus::kCancelled);

  // The device reads again: the fillers, then the abandoned report.
  for (Bytes r = pair.Receive(); r != Bytes{0, 1}; r = pair.Receive())
    ASSERT_EQ(r.size(), 65u);
  EXPECT_EQ(channel.Write(Bytes{0, 4}, 1000, cancel).status, IoStatus::kOk);
  EXPECT_EQ(pair.Receive(), (Bytes{0, 4}));
}

TEST(ReportChannel, ClosingWithAStuckWriteDoesNotHang) {
  Pair pair;
  pair.Clog();
  auto channel = std::make_unique<ReportChannel>(std::move(pair.host), false, SystemFdOps(),
                                                 WritePath::kThread);
  Event cancel;
  EXPECT_EQ(channel->Write(Bytes{0, 1}, 10, cancel).status, IoStatus::kTimedOut);
  channel.reset();
}

// A socket is written on the caller's thread: a report that finds no room in time is given up
// whole and never goes out later, and a cancel ends the wait.
TEST(ReportChannel, ADirectWriteWithoutRoomIsGivenUpWhole) {
  Pair pair;
  pair.Clog();
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  EXPECT_EQ(channel.Write(Bytes{0, 1}, 20, cancel).status, IoStatus::kTimedOut);
  cancel.Set();
  EXPECT_EQ(channel.Write(Bytes{0, 2}, kInfinite, cancel).status, IoStatus::kCancelled);

  for (const Bytes& r : pair.Drain()) ASSERT_EQ(r, Bytes(65, 0xEE));
  EXPECT_EQ(channel.Write(Bytes{0, 3}, 1000, cancel).status, IoStatus::kOk);
  EXPECT_EQ(pair.Receive(), (Bytes{0, 3}));
}

TEST(ReportChannel, WritingToAGoneDeviceFailsWithoutKillingTheProcess) {
  Pair pair;
  ReportChannel channel(std::move(pair.host), false);
  Event cancel;
  pair.device.Reset();
  EXPECT_EQ(channel.Write(Bytes{0, 1}, 1000, cancel).status, IoStatus::kFailed);
  EXPECT_TRUE(channel.Gone());
  EXPECT_EQ(channel.Write(Bytes{0, 1}, 1000, cancel).status, IoStatus::kFailed);
}

}  // namespace
}  // namespace tvx::platform::hidraw
