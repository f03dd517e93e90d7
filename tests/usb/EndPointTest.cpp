#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "usb/EndPoint.h"
#include "usb/EndPointList.h"
#include "usb/EndPointThread.h"
#include "usb/StationFixture.h"
#include "usb/USBThread.h"
// After the transport's headers: on Windows it brings windows.h, whose macros take their names.
#include "support/ProcessTime.h"
#ifndef _WIN32
#include <unistd.h>

#include "platform/hidraw/ReportChannel.h"
#endif

namespace tvx::usb {
namespace {

using testing::Report;

class EndPointTest : public StationFixture {
 protected:
  void SetUp() override {
    usb = NewComponent();
    ASSERT_TRUE(usb->Open(kStationPath));
    input = usb->EndPointList().FindByParams(1, dRead);
    output = usb->EndPointList().FindByParams(1, dWrite);
    ASSERT_TRUE(input && output);
  }

  void WaitForQueued(TEndPoint& endPoint, int count) {
    for (int i = 0; i < 2000 && endPoint.Packages().Count() < count; ++i)
      platform::Sleep(1);
    ASSERT_EQ(endPoint.Packages().Count(), count);
  }

  std::unique_ptr<THidUsb> usb;
  std::shared_ptr<TEndPoint> input;
  std::shared_ptr<TEndPoint> output;
};

TEST_F(EndPointTest, DirectReadCountNestsAndNeverGoesBelowZero) {
  input->DirectRead(false);
  EXPECT_EQ(input->DirectReadCount(), 0);
  input->DirectRead(true);
  EXPECT_EQ(input->DirectReadCount(), 1);
  input->DirectRead(true);
  input->DirectRead(false);
  EXPECT_EQ(input->DirectReadCount(), 1);
}

TEST_F(EndPointTest, AReportForASynchronousReaderWaitsForItsReadAndNeverGoesToOnDataReceived) {
  std::atomic<int> dispatched{0};
  usb->OnDataReceived.Set([&](platform::TObject*, TEndPoint*) { ++dispatched; });
  input->DirectRead(true);
  station->Send(Report(64, 0x11));
  platform::Sleep(50);
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_TRUE(usb->Read(1, buffer, 64, size, 2000));
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(dispatched.load(), 0);
  input->DirectRead(false);
  usb->OnDataReceived.Clear();
}

// Synchronous reads take the pipe over from the reader thread and hand it back once they stop:
// reports keep their order across both hand-overs, and none is lost or doubled.
TEST_F(EndPointTest, ReportsKeepTheirOrderWhenSynchronousReadsTakeOverThePipeAndGiveItBack) {
  auto read = [&](uint32_t timeout) -> int {
    uint8_t buffer[64];
    uint16_t size = 0;
    return usb->Read(1, buffer, 64, size, timeout) ? buffer[0] : -1;
  };
  station->Send(Report{1});
  station->Send(Report{2});
  WaitForQueued(*input, 2);  // taken by the reader thread
  station->Send(Report{3});
  input->DirectRead(true);
  for (int expected = 1; expected <= 3; ++expected)
    EXPECT_EQ(read(2000), expected);
  station->Send(Report{4});
  station->Send(Report{5});
  EXPECT_EQ(read(2000), 4);
  EXPECT_EQ(read(2000), 5);
  EXPECT_EQ(read(0), -1);
  input->DirectRead(false);

  station->Send(Report{6});
  WaitForQueued(*input, 1);  // the reader thread has the pipe again
  EXPECT_EQ(input->Packages().Last()->Data()[1], 6);
  EXPECT_EQ(input->CompletePackageCount(), 6u);
  EXPECT_EQ(input->LostPackageCount(), 0u);
}

// A read-event signal left from a report that was taken already, or one that comes while
// nothing is queued, must not end a read early: a caller that does not retry would lag one
// answer behind from then on.
TEST_F(EndPointTest, OnlyACloseEndsASynchronousReadBeforeItsTime) {
  input->ReadEvent()->Set();
  std::thread device([&] {
    platform::Sleep(20);
    input->ReadEvent()->Set();
    platform::Sleep(20);
    station->Send(Report{7});
  });
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_TRUE(usb->Read(1, buffer, 64, size, 5000));
  EXPECT_EQ(buffer[0], 7);
  device.join();
}

// Only a signal that comes while it reads cancels a synchronous read, not one left from before.
TEST_F(EndPointTest, ASignalFromBeforeASynchronousReadDoesNotCancelIt) {
  input->DirectRead(true);
  input->ReadEvent()->Set();
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_EQ(input->ReadDirect(buffer, 64, size, 30), platform::IoStatus::kTimedOut);
  input->DirectRead(false);
}

#ifdef __linux__
// An endpoint's thread has ended when Shutdown returns, and when the endpoint's last holder lets
// go of it without a Shutdown.
TEST_F(EndPointTest, AnEndpointsThreadEndsWithItsShutdownOrItsLastHolder) {
  for (const bool shutDown : {true, false}) {
    const int before = ProcEntries("/proc/self/task");
    auto extra = TEndPoint::CreateDirect(usb.get(), 0x82, tmInterrupt, 65);
    ASSERT_EQ(ProcEntries("/proc/self/task"), before + 1);
    platform::Sleep(10);  // the reader thread is in its read
    if (shutDown) {
      extra->Shutdown();
    } else {
      extra.reset();
    }
    EXPECT_EQ(ThreadsSettlingOn(before), before) << shutDown;
  }
}
#endif

TEST_F(EndPointTest, PurgeDropsQueuedReportsAndThoseStillInThePipe) {
  station->Send(Report{1});
  station->Send(Report{2});
  WaitForQueued(*input, 2);
  // The reader thread stands aside, after at most the one report its read may already take:
  // the others stay in the pipe.
  input->DirectRead(true);
  for (uint8_t i = 3; i <= 5; ++i)
    station->Send(Report{i});
  platform::Sleep(20);
  usb->Purge(1);
  EXPECT_FALSE(input->Packages().Available());
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 20));
  station->Send(Report{6});
  ASSERT_TRUE(usb->Read(1, buffer, 64, size, 2000));
  EXPECT_EQ(buffer[0], 6);
  // The dropped reports came from the device all the same.
  EXPECT_EQ(input->CompletePackageCount(), 6u);
  input->DirectRead(false);
}

TEST_F(EndPointTest, AReportNobodyWaitsForStaysQueuedAndALaterReadTakesItAtOnce) {
  station->Send(Report(64, 0x22));
  WaitForQueued(*input, 1);
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_TRUE(usb->Read(1, buffer, 64, size, 0));
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buffer[0], 0x22);
}

TEST_F(EndPointTest, UnreadReportsGoToOnDataReceivedOnTheThreadThatSyncDataReceivedChooses) {
  for (const bool sync : {false, true}) {
    platform::QueueDispatcher dispatcher;
    platform::SetSyncDispatcher(&dispatcher);
    usb->SetSyncDataReceived(sync);
    std::atomic<bool> called{false};
    std::thread::id ranOn;
    TEndPoint* handedOver = nullptr;
    platform::TObject* sender = nullptr;
    usb->OnDataReceived.Set([&](platform::TObject* Sender, TEndPoint* EndPoint) {
      ranOn = std::this_thread::get_id();
      sender = Sender;
      handedOver = EndPoint;
      EndPoint->Packages().Processed();  // the handler takes the data
      called.store(true);
    });
    station->Send(Report(64, 0x33));
    for (int i = 0; i < 2000 && !called.load(); ++i)
      dispatcher.WaitAndProcess(1);
    usb->OnDataReceived.Clear();
    platform::SetSyncDispatcher(nullptr);
    ASSERT_TRUE(called.load()) << sync;
    EXPECT_EQ(sender, usb.get());
    EXPECT_EQ(handedOver, input.get());
    EXPECT_EQ(ranOn == std::this_thread::get_id(), sync);
  }
}

// Reports that no handler takes any more are dropped with DropReceivedPackages and stay for a
// later read without it; those a handler is there for are handed to it, one call each.
TEST_F(EndPointTest, OnlyReportsThatNoHandlerIsLeftForAreDroppedAndOnlyWhenAskedTo) {
  struct Case {
    bool drop;
    bool handlerLeaves;  // the handler clears itself after its first report
    std::vector<int> handed;
    bool secondStays;
  } cases[] = {{true, false, {1, 2}, false}, {true, true, {1}, false}, {false, true, {1}, true}};
  for (const auto& c : cases) {
    // A fresh connection, whose dispatch has not met a handler yet.
    usb->Close();
    ASSERT_TRUE(usb->Open(kStationPath));
    input = usb->EndPointList().FindByParams(1, dRead);
    ASSERT_TRUE(input);
    usb->SetDropReceivedPackages(c.drop);
    // Both are queued before there is a handler, so that one dispatch finds them together.
    station->Send(Report{1});
    station->Send(Report{2});
    WaitForQueued(*input, 2);
    std::mutex mutex;
    std::vector<int> handed;
    usb->OnDataReceived.Set([&](platform::TObject*, TEndPoint* EndPoint) {
      {
        std::lock_guard lock(mutex);
        handed.push_back(EndPoint->Packages().Last()->Data()[1]);
      }
      EndPoint->Packages().Processed();
      if (c.handlerLeaves) usb->OnDataReceived.Clear();
    });
    const int left = c.secondStays ? 1 : 0;
    for (int i = 0; i < 2000 && (input->Packages().Count() > left ||
                                 (c.handlerLeaves && usb->OnDataReceived.Assigned()));
         ++i)
      platform::Sleep(1);
    platform::Sleep(20);  // room for a wrong drop
    usb->OnDataReceived.Clear();
    EXPECT_EQ(input->Packages().Count(), left) << c.drop << c.handlerLeaves;
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(handed, c.handed) << c.drop << c.handlerLeaves;
    }
    if (c.secondStays) {
      uint8_t buffer[64];
      uint16_t size = 0;
      ASSERT_TRUE(usb->Read(1, buffer, 64, size, 0));
      EXPECT_EQ(buffer[0], 2);
    }
  }
}

// Close ends the dispatch thread before it returns, also when the handler is still at work.
TEST_F(EndPointTest, CloseReturnsOnlyOnceAHandlerStillAtWorkHasReturned) {
  std::promise<void> release;
  std::atomic<bool> inside{false};
  std::atomic<bool> handlerReturned{false};
  usb->OnDataReceived.Set(
      [&, released = release.get_future().share()](platform::TObject*, TEndPoint* EndPoint) {
        inside.store(true);
        released.wait();
        EndPoint->Packages().Processed();
        handlerReturned.store(true);
      });
  station->Send(Report{1});
  while (!inside.load())
    platform::Sleep(1);
  std::atomic<bool> closed{false};
  bool handlerReturnedFirst = false;
  std::thread closer([&] {
    usb->Close();
    handlerReturnedFirst = handlerReturned.load();
    closed.store(true);
  });
  // Room for a close that does not wait to come back.
  for (int i = 0; i < 50 && !closed.load(); ++i)
    platform::Sleep(1);
  release.set_value();
  closer.join();
  EXPECT_TRUE(handlerReturnedFirst);
  usb->OnDataReceived.Clear();
}

// The base destructor runs once the thread's own part is gone: a thread object freed at once
// must have stopped its thread before, also one that has not reached Execute yet.
TEST_F(EndPointTest, ThreadObjectsFreedRightAfterTheyStartedStopTheirThreadFirst) {
  for (int i = 0; i < 20; ++i) {
    TUSBThread dispatch(usb.get());
  }
  for (int i = 0; i < 20; ++i) {
    TEndPointThread writer(output.get());
  }
}

// Writes to a pipe that never opened are lost each after the write limit, as a write that does
// not complete would be: a caller that keeps writing does not spin.
TEST_F(EndPointTest, WritesToAPipeThatNeverOpenedAreLostAtTheWriteLimitsPace) {
  auto unopened = NewComponent();
  const auto pipeless = TEndPoint::CreateDirect(unopened.get(), 0x01, tmInterrupt, 65);
  ASSERT_EQ(pipeless->Pipe(), nullptr);
  const uint8_t packet[] = {0, 1};
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = tvx::testing::ProcessorSeconds();
  uint32_t writes = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    if (pipeless->TryWriteInline(packet, sizeof packet)) ++writes;
  }
  const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(processor, 0.25 * wall)
      << writes << " writes, " << processor << " s of processor in " << wall << " s";
  for (int i = 0; i < 2000 && pipeless->LostPackageCount() < writes; ++i)
    platform::Sleep(1);
  EXPECT_EQ(pipeless->LostPackageCount(), writes);
  EXPECT_EQ(pipeless->CompletePackageCount(), 0u);
}

TEST_F(EndPointTest, QueuedPacketsAreWrittenOnceEachInTheOrderTheyWereQueued) {
  for (uint8_t i = 1; i <= 3; ++i)
    ASSERT_TRUE(usb->Write(1, &i, 1, false));
  for (uint8_t i = 1; i <= 3; ++i) {
    const auto report = station->Receive();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)[1], i);
  }
  for (int i = 0; i < 2000 && output->CompletePackageCount() < 3; ++i)
    platform::Sleep(1);
  EXPECT_EQ(output->CompletePackageCount(), 3u);
  EXPECT_EQ(output->CompleteByteCount(), 3u * 65u);
  EXPECT_EQ(output->LostPackageCount(), 0u);
}

#ifndef _WIN32  // fills the socket's send buffer
TEST_F(EndPointTest, AWriteThatCannotCompleteCountsAsLostAndIsDiscarded) {
  // Nobody reads the station's end: the host's send buffer fills up.
  const Report filler(65, 0xEE);
  while (send(station->HostFd(), filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  const uint8_t frame[] = {3, 0x10, 0};
  EXPECT_TRUE(usb->Write(1, frame, sizeof frame, true));
  EXPECT_EQ(output->LostPackageCount(), 1u);
  EXPECT_EQ(output->CompletePackageCount(), 0u);
  EXPECT_FALSE(output->Packages().Available());
}
#endif

#ifndef _WIN32  // holds a write inside the system call
// A report whose payload starts with a held marker stays inside its write until released.
namespace held_write {
constexpr uint8_t kHeld = 0xA1;
constexpr uint8_t kHeldToo = 0xA2;
std::mutex mutex;
std::condition_variable changed;
std::set<uint8_t> holding;
std::set<uint8_t> entered;
std::set<uint8_t> released;  // let go of, on the way into the system's write

ssize_t Write(int fd, const void* buffer, size_t count) {
  const uint8_t marker = count > 1 ? static_cast<const uint8_t*>(buffer)[1] : 0;
  {
    std::unique_lock lock(mutex);
    if (holding.count(marker) != 0) {
      entered.insert(marker);
      changed.notify_all();
      changed.wait(lock, [&] { return holding.count(marker) == 0; });
      released.insert(marker);
    }
  }
  return ::write(fd, buffer, count);
}
const platform::hidraw::FdOps kOps{platform::hidraw::SystemFdOps().read, Write};

void Hold(std::initializer_list<uint8_t> markers) {
  std::lock_guard lock(mutex);
  holding = markers;
  entered.clear();
  released.clear();
}
void Release(uint8_t marker) {
  {
    std::lock_guard lock(mutex);
    holding.erase(marker);
  }
  changed.notify_all();
}
bool Entered(uint8_t marker) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(5),
                          [&] { return entered.count(marker) != 0; });
}
bool Released(uint8_t marker) {
  std::lock_guard lock(mutex);
  return released.count(marker) != 0;
}
}  // namespace held_write

class EndPointWriteTest : public StationFixture {
 protected:
  void SetUp() override {
    gated = backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-2:1.0", .ops = &held_write::kOps});
    usb = NewComponent();
    ASSERT_TRUE(usb->Open(gated->Config().path));
    output = usb->EndPointList().FindByParams(1, dWrite);
    ASSERT_TRUE(output);
  }
  void TearDown() override { held_write::Hold({}); }

  // Queued as a caller queues it, so that the writer thread, not an inline caller, writes it.
  void QueueForTheWriterThread(uint8_t marker) {
    const uint8_t packet[] = {0, marker};  // with the report identifier, as the HID layer sends it
    output->LockWrite().store(true);
    output->Packages().Add(TPackage::CreateNew(packet, sizeof packet));
    output->LockWrite().store(false);
    output->WriteStartEvent()->Set();
  }

  // A caller that came while the writer thread writes waits to append behind that write.
  void WaitForAnAppendBehindTheWrite() {
    for (int i = 0; i < 5000 && !output->LockWrite().load(); ++i)
      platform::Sleep(1);
    ASSERT_TRUE(output->LockWrite().load());
  }

  void ExpectReceived(std::initializer_list<uint8_t> markers) {
    for (const uint8_t expected : markers) {
      const auto report = gated->Receive();
      ASSERT_TRUE(report);
      EXPECT_EQ((*report)[1], expected);
    }
  }

  std::shared_ptr<testing::ScriptedDevice> gated;
  std::unique_ptr<THidUsb> usb;
  std::shared_ptr<TEndPoint> output;
};

// A caller that appends to the output queue waits for the write in progress, whether the writer
// thread or another caller's inline write makes it.
TEST_F(EndPointWriteTest, ACallersAppendWaitsForTheWriteInProgress) {
  namespace held = held_write;
  for (const bool inlineWrite : {false, true}) {
    held::Hold({held::kHeld});
    std::thread firstCaller;
    if (inlineWrite) {
      // Nothing is queued: the caller writes it on its own thread.
      firstCaller = std::thread([&] {
        const uint8_t first[] = {held::kHeld};
        EXPECT_TRUE(usb->Write(1, first, sizeof first, false));
      });
    } else {
      QueueForTheWriterThread(held::kHeld);
    }
    ASSERT_TRUE(held::Entered(held::kHeld));

    std::atomic<bool> callerReturned{false};
    bool endedFirst = false;
    std::thread caller([&] {
      const uint8_t second[] = {0x02};
      EXPECT_TRUE(usb->Write(1, second, sizeof second, false));
      endedFirst = held::Released(held::kHeld);
      callerReturned.store(true);
    });
    // Room for a caller that does not wait to come back before the write is let go.
    for (int i = 0; i < 200 && !callerReturned.load(); ++i)
      platform::Sleep(1);
    held::Release(held::kHeld);
    caller.join();
    if (firstCaller.joinable()) firstCaller.join();
    EXPECT_TRUE(endedFirst) << inlineWrite
                            << ": the caller appended while the write was in progress";
    ExpectReceived({held::kHeld, 0x02});
  }
}

// A caller that waits for its queued packet returns once the packet's write has ended, not
// when it is queued nor while the write is still in the system's hands.
TEST_F(EndPointWriteTest, AWriteThatWaitsReturnsOnlyOnceItsPacketIsWritten) {
  namespace held = held_write;
  held::Hold({held::kHeld, held::kHeldToo});
  QueueForTheWriterThread(held::kHeld);
  ASSERT_TRUE(held::Entered(held::kHeld));
  std::atomic<bool> callerReturned{false};
  std::thread caller([&] {
    const uint8_t packet[] = {held::kHeldToo};
    EXPECT_TRUE(usb->Write(1, packet, sizeof packet, true));
    callerReturned.store(true);
  });
  WaitForAnAppendBehindTheWrite();
  held::Release(held::kHeld);
  ASSERT_TRUE(held::Entered(held::kHeldToo));
  platform::Sleep(20);  // room for a caller that does not wait
  EXPECT_FALSE(callerReturned.load());
  held::Release(held::kHeldToo);
  caller.join();
  EXPECT_EQ(output->CompletePackageCount(), 2u);
  ExpectReceived({held::kHeld, held::kHeldToo});
}
// A close waits for a transfer that is in the system's hands, without spinning meanwhile.
TEST_F(EndPointWriteTest, ACloseThatWaitsForATransferInProgressDoesNotSpin) {
  namespace held = held_write;
  held::Hold({held::kHeld});
  std::thread writer([&] {
    const uint8_t packet[] = {held::kHeld};
    usb->Write(1, packet, sizeof packet, false);  // inline: nothing is queued
  });
  ASSERT_TRUE(held::Entered(held::kHeld));
  std::thread closer([&] { usb->Close(); });
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = tvx::testing::ProcessorSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  held::Release(held::kHeld);
  writer.join();
  closer.join();
  EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
  EXPECT_FALSE(usb->Connected());
}

// A close wakes a caller that waits for its queued packet and fails its write, even while the
// packet is still in the system's hands.
TEST_F(EndPointWriteTest, ACloseFailsAWriteThatWaitsForItsPacket) {
  namespace held = held_write;
  held::Hold({held::kHeld, held::kHeldToo});
  QueueForTheWriterThread(held::kHeld);
  ASSERT_TRUE(held::Entered(held::kHeld));
  std::atomic<bool> callerReturned{false};
  bool written = true;
  std::thread caller([&] {
    const uint8_t packet[] = {held::kHeldToo};
    written = usb->Write(1, packet, sizeof packet, true);
    callerReturned.store(true);
  });
  WaitForAnAppendBehindTheWrite();
  held::Release(held::kHeld);
  ASSERT_TRUE(held::Entered(held::kHeldToo));
  std::thread closer([&] { usb->Close(); });
  for (int i = 0; i < 2000 && !callerReturned.load(); ++i)
    platform::Sleep(1);
  const bool returnedBeforeTheWriteEnded = callerReturned.load();
  held::Release(held::kHeldToo);
  caller.join();
  closer.join();
  EXPECT_TRUE(returnedBeforeTheWriteEnded);
  EXPECT_FALSE(written);
}
#endif

// Nothing to read or write: the endpoints' threads wait, they do not spin; neither does a
// reader thread that stands aside for synchronous reads, nor one whose pipe never opened.
TEST_F(EndPointTest, AnIdleComponentsThreadsSleep) {
  auto unopened = NewComponent();
  enum class Idle { kPlain, kStandingAside, kWithoutPipe };
  for (const Idle idle : {Idle::kPlain, Idle::kStandingAside, Idle::kWithoutPipe}) {
    std::shared_ptr<TEndPoint> pipeless;
    if (idle == Idle::kStandingAside) {
      // A synchronous read that finds nothing takes the pipe over; the reader thread stands aside.
      input->DirectRead(true);
      uint8_t buffer[64];
      uint16_t size = 0;
      ASSERT_FALSE(usb->Read(1, buffer, 64, size, 20));
    }
    if (idle == Idle::kWithoutPipe) {
      pipeless = TEndPoint::CreateDirect(unopened.get(), 0x81, tmInterrupt, 65);
      ASSERT_EQ(pipeless->Pipe(), nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    const double processorBefore = tvx::testing::ProcessorSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(processor, 0.25 * wall)
        << static_cast<int>(idle) << ": " << processor << " s of processor in " << wall << " s";
    if (idle == Idle::kStandingAside) input->DirectRead(false);
  }
}

TEST_F(EndPointTest, AReceivedReportBecomesAPacketOfExactlyItsSize) {
  station->Send(Report(10, 0x44));
  WaitForQueued(*input, 1);
  EXPECT_EQ(input->Packages().Last()->DataSize(), 11);  // with the identifier byte
  EXPECT_EQ(input->CompleteByteCount(), 11u);
  EXPECT_EQ(input->BytesTransfered(), 11u);
}

TEST_F(EndPointTest, ClosingEndsAPendingReadAtOnceAndCountsItLost) {
  // Once a report has come, the reader is back at its next read.
  station->Send(Report(64, 0x01));
  WaitForQueued(*input, 1);
  platform::Sleep(20);
  usb->Close();
  EXPECT_EQ(input->LostPackageCount(), 1u);
  EXPECT_EQ(input->Pipe(), nullptr);
  EXPECT_EQ(usb->EndPointList().Count(), 0);
}

// A station that restarts after its answer leaves the bus at once; the answer that arrived
// before is still the caller's, who holds the endpoint in the middle of the exchange.
TEST_F(EndPointTest, AReportThatArrivedBeforeACloseIsStillTakenByWhoeverHoldsTheEndPoint) {
  station->Send(Report(64, 0x33));
  WaitForQueued(*input, 1);
  usb->Close();
  uint8_t buffer[64];
  uint16_t size = 0;
  ASSERT_TRUE(input->TakeQueued(buffer, 64, size));
  EXPECT_EQ(buffer[1], 0x33);  // after the report's identifier
  EXPECT_FALSE(input->TakeQueued(buffer, 64, size));
}

TEST_F(EndPointTest, ListLookupsByPositionDirectionAndQueuedData) {
  TEndPointList list;
  auto second = TEndPoint::CreateDirect(usb.get(), 0x82, tmInterrupt, 65);
  list.Add(input);
  list.Add(output);
  list.Add(second);
  for (const int index : {3, 4, -1})
    EXPECT_EQ(list.Get(index), nullptr) << index;
  for (const int index : {0, 1, -1})
    EXPECT_EQ(TEndPointList().Get(index), nullptr) << "empty, " << index;
  EXPECT_EQ(list.FindByParams(1, dRead), input);
  EXPECT_EQ(list.FindByParams(1, dWrite), output);
  EXPECT_EQ(list.FindByParams(2, dWrite), nullptr);

  EXPECT_EQ(list.HasPackages(dRead), -1);
  output->LockWrite().store(true);  // keep the writer off the packet
  output->Packages().Add(TPackage::CreateNew(nullptr, 4));
  EXPECT_EQ(list.HasPackages(dRead), -1);
  second->Packages().Add(TPackage::CreateNew(nullptr, 4));
  EXPECT_EQ(list.HasPackages(dRead), 2);
  input->Packages().Add(TPackage::CreateNew(nullptr, 4));
  EXPECT_EQ(list.HasPackages(dRead), 0);
  output->LockWrite().store(false);
  second->Shutdown();
}

}  // namespace
}  // namespace tvx::usb
