#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <thread>

#include "platform/Synchronize.h"
#include "platform/Tick.h"
#include "usb/EndPoint.h"
#include "usb/EndPointList.h"
#include "usb/StationFixture.h"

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
