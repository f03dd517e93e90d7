#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "usb/EndPoint.h"
#include "usb/EndPointList.h"
#include "support/ProcessTime.h"
#include "usb/StationFixture.h"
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

TEST_F(EndPointTest, PurgeDropsQueuedReportsAndThoseStillInThePipe) {
  station->Send(Report{1});
  WaitForQueued(*input, 1);
  input->DirectRead(true);  // the reader thread stands aside: what follows stays in the pipe
  station->Send(Report{2});
  station->Send(Report{3});
  platform::Sleep(20);
  usb->Purge(1);
  uint8_t buffer[64];
  uint16_t size = 0;
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 20));
  station->Send(Report{4});
  ASSERT_TRUE(usb->Read(1, buffer, 64, size, 2000));
  EXPECT_EQ(buffer[0], 4);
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
// The first report whose payload starts with kHeld stays inside its write until released.
namespace held_write {
constexpr uint8_t kHeld = 0xA1;
std::mutex mutex;
std::condition_variable changed;
bool entered = false;
bool released = false;
std::atomic<bool> heldWriteEnded{false};

ssize_t Write(int fd, const void* buffer, size_t count) {
  if (count > 1 && static_cast<const uint8_t*>(buffer)[1] == kHeld) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [] { return released; });
    heldWriteEnded.store(true);
  }
  return ::write(fd, buffer, count);
}
const platform::hidraw::FdOps kOps{platform::hidraw::SystemFdOps().read, Write};
}  // namespace held_write

using EndPointWriteTest = StationFixture;

// A caller that appends to the output queue waits for the writer thread's write in progress.
TEST_F(EndPointWriteTest, ACallersAppendWaitsForTheWriterThreadsWriteInProgress) {
  namespace held = held_write;
  held::entered = held::released = false;
  held::heldWriteEnded.store(false);
  auto gated = backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-2:1.0", .ops = &held::kOps});
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(gated->Config().path));
  const auto output = usb->EndPointList().FindByParams(1, dWrite);
  ASSERT_TRUE(output);

  // Queued as a caller queues it, so that the writer thread, not an inline caller, writes it.
  const uint8_t first[] = {0, held::kHeld};  // with the report identifier, as the HID layer sends it
  output->LockWrite().store(true);
  output->Packages().Add(TPackage::CreateNew(first, sizeof first));
  output->LockWrite().store(false);
  output->WriteStartEvent()->Set();
  {
    std::unique_lock lock(held::mutex);
    ASSERT_TRUE(held::changed.wait_for(lock, std::chrono::seconds(5), [] { return held::entered; }));
  }

  std::atomic<bool> callerReturned{false};
  bool endedFirst = false;
  std::thread caller([&] {
    const uint8_t second[] = {0x02};
    EXPECT_TRUE(usb->Write(1, second, sizeof second, false));
    endedFirst = held::heldWriteEnded.load();
    callerReturned.store(true);
  });
  // Room for a caller that does not wait to come back before the write is let go.
  for (int i = 0; i < 200 && !callerReturned.load(); ++i)
    platform::Sleep(1);
  {
    std::lock_guard lock(held::mutex);
    held::released = true;
  }
  held::changed.notify_all();
  caller.join();
  EXPECT_TRUE(endedFirst) << "the caller appended while the write was still in progress";
  for (const uint8_t expected : {held::kHeld, uint8_t{0x02}}) {
    const auto report = gated->Receive();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)[1], expected);
  }
}
#endif

// Nothing to read or write: the endpoints' threads wait, they do not spin.
TEST_F(EndPointTest, AnIdleComponentsThreadsSleep) {
  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = tvx::testing::ProcessorSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const double processor = tvx::testing::ProcessorSeconds() - processorBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(processor, 0.25 * wall) << processor << " s of processor in " << wall << " s";
}

TEST_F(EndPointTest, AReceivedReportBecomesAPacketOfExactlyItsSize) {
  station->Send(Report(10, 0x44));
  WaitForQueued(*input, 1);
  EXPECT_EQ(input->Packages().Last()->DataSize(), 11);  // with the identifier byte
  EXPECT_EQ(input->CompleteByteCount(), 11u);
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
