/*
 * Drives a component through its whole life on the fixture's scripted back-end: setting
 * identifiers, finding a path, opening, transferring, receiving notices and closing. Data sent by
 * the scripted station arrives in the input endpoint's packet list, from which reads take it;
 * device notices are delivered asynchronously. Tests therefore call WaitForNotices or poll a
 * counter with a bound before they check a result that another thread produces. The transfer tests
 * open the component first, except where failure without a connection is the point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ExceptionHandler.h"
#include "platform/Tick.h"
#include "usb/StationFixture.h"
#include "usb/USB.h"

namespace tvx::usb {
namespace {

using testing::Report;

class USBTest : public StationFixture {};

TEST_F(USBTest, IdentifiersAreSettingsThatAConnectedComponentKeeps) {
  auto usb = NewComponent();
  EXPECT_EQ(usb->VIDPID(), "vid_16d0&pid_0b47");
  usb->SetVendorID(0x00AB);
  usb->SetProductID(0x0001);
  // Each identifier is padded to four lower-case hex digits, so 0x00AB gives 00ab.
  EXPECT_EQ(usb->VIDPID(), "vid_00ab&pid_0001");
  usb->SetVendorID(0x16D0);
  usb->SetProductID(0x0B47);
  ASSERT_TRUE(usb->Open(kStationPath));
  // While connected the setter changes nothing; the same call takes effect after Close below.
  usb->SetVendorID(0x1234);
  EXPECT_EQ(usb->VendorID(), 0x16D0);
  usb->Close();
  usb->SetVendorID(0x1234);
  EXPECT_EQ(usb->VendorID(), 0x1234);
}

TEST_F(USBTest, DeviceListFindsPathsThatCarryTheIdentifiersInLowerCaseBetweenHashes) {
  // The fixture's station would match as well and shift the positions; without it, list positions
  // equal indices into paths.
  backend->Remove(kStationPath, false);
  const char* paths[] = {
      "hid#vid_046d&pid_c52b#usb-1-2:1.0",  // 0: another vendor
      "hid#VID_16D0&PID_0B47#usb-1-3:1.0",  // 1: upper case
      "hid#vid_16d0&pid_0b47#usb-1-4:1.0",  // 2: match
      "hid#vid_16d0&pid_0b47usb-1-5:1.0",   // 3: no closing '#'
      "hid#vid_046d&pid_c52b#usb-1-6:1.0",  // 4: another vendor
      "hid#vid_16d0&pid_0b47#usb-1-7:1.0",  // 5: match
  };
  for (const char* path : paths)
    backend->Add({.path = path});
  auto usb = NewComponent();
  struct Case {
    int from;
    bool found;
    int index;
  } cases[] = {{0, true, 2}, {3, true, 5}, {6, false, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    int index = c.from;
    std::string path;
    // index goes in as the position to start from and comes out as the position found. From 3 the
    // search passes 3 (no '#') and 4 (other vendor) and stops at 5. Starting at 6, past the end,
    // or at -1 finds nothing.
    EXPECT_EQ(usb->GetDeviceList(index, path), c.found) << c.from;
    if (c.found) {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(path, paths[c.index]);
    }
  }
}

TEST_F(USBTest, TransfersOnAComponentThatIsNotConnectedFailAtOnce) {
  auto usb = NewComponent();
  uint8_t buffer[64] = {};
  // A marker value: the failed reads must leave the caller's size as it was.
  uint16_t size = 77;
  EXPECT_FALSE(usb->Write(1, buffer, 5, false));
  EXPECT_FALSE(usb->Read(1, buffer, 64, size, 1000));
  EXPECT_FALSE(usb->WriteAndRead(1, buffer, 5, 1, buffer, 64, size, 1000));
  usb->Purge(1);
  EXPECT_EQ(size, 77);
  EXPECT_EQ(usb->CompletePackageCount(), 0u);
  EXPECT_EQ(usb->SerialNumberStr(), "");
}

TEST_F(USBTest, BaseReadCutsAPacketToTheCallersBufferAndTimeoutZeroDoesNotWait) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  uint8_t buffer[65] = {};
  uint16_t size = 0;
  EXPECT_FALSE(usb->TUSB::Read(1, buffer, 64, size, 0));
  station->Send(Report(64, 0x55));  // 65 bytes with the identifier
  // The qualified call runs the base class's Read, which leaves the identifier in front. The 65
  // bytes are thus cut to the identifier 0 and 63 bytes of 0x55.
  ASSERT_TRUE(usb->TUSB::Read(1, buffer, 64, size, 2000));
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[63], 0x55);
  // The byte that did not fit is dropped with its packet, not kept for the next read.
  EXPECT_FALSE(usb->EndPointList().FindByParams(1, dRead)->Packages().Available());
}

TEST_F(USBTest, WriteAndReadIsOneExchangeAndCountsBothPackets) {
  testing::PeerThread peer(station, testing::Echo);
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  const uint8_t request[] = {4, 0x10, 1, 2};
  uint8_t answer[64] = {};
  uint16_t size = 0;
  ASSERT_TRUE(usb->WriteAndRead(1, request, 4, 1, answer, 64, size, 2000));
  EXPECT_EQ(size, 64);
  EXPECT_EQ(std::vector<uint8_t>(answer, answer + 4), std::vector<uint8_t>(request, request + 4));
  // The counters may lag behind the return of WriteAndRead, so they get about a second to reach 2.
  for (int i = 0; i < 1000 && usb->CompletePackageCount() < 2; ++i)
    platform::Sleep(1);
  EXPECT_EQ(usb->CompletePackageCount(), 2u);
  // Two packets of 65 bytes, 64 of data plus the identifier: the 4-byte request counts at full
  // report length.
  EXPECT_EQ(usb->CompleteByteCount(), 130u);
}

TEST_F(USBTest, WriteAndReadWhoseWriteFailsDoesNotReadAndRestoresTheCount) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  station->Send(Report(64, 0x66));
  auto input = usb->EndPointList().FindByParams(1, dRead);
  // The report must already be queued, or the check that it was not read would prove nothing.
  for (int i = 0; i < 1000 && !input->Packages().Available(); ++i)
    platform::Sleep(1);
  uint8_t buffer[64] = {};
  uint16_t size = 0;
  // The write goes to endpoint 2 and fails; the read would have gone to endpoint 1, where a packet
  // is waiting.
  EXPECT_FALSE(usb->WriteAndRead(2, buffer, 5, 1, buffer, 64, size, 1000));
  // The failing path must also undo the hold on the input endpoint, as DirectRead(false) does
  // after DirectRead(true).
  EXPECT_EQ(input->DirectReadCount(), 0);
  EXPECT_EQ(input->Packages().Count(), 1);  // not read
  usb->Purge(1);
  EXPECT_EQ(input->Packages().Count(), 0);
}

TEST_F(USBTest, WriteWithoutWaitingIsTrueOnceQueuedEvenIfTheDeviceFailsIt) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  station->Unplug();
  const uint8_t frame[] = {2, 0x10};
  EXPECT_TRUE(usb->Write(1, frame, 2, false));
  auto output = usb->EndPointList().FindByParams(1, dWrite);
  // The failure shows only here, in the lost count, after Write has already returned true.
  for (int i = 0; i < 1000 && output->LostPackageCount() == 0; ++i)
    platform::Sleep(1);
  EXPECT_EQ(output->LostPackageCount(), 1u);
}

// Writes go out on the caller's thread when the queue is empty and through the writer thread
// when it is not; mixed by several callers at once, none is lost, doubled or overtaken.
TEST_F(USBTest, ConcurrentWritesArriveOnceEachAndInEachCallersOrder) {
  auto usb = NewComponent();
  ASSERT_TRUE(usb->Open(kStationPath));
  // Few enough that the socket holds them all: however slowly the device reads, none waits past
  // its write limit and is lost.
  constexpr int kCallers = 4;
  constexpr int kWrites = 40;
  std::vector<std::vector<int>> arrived(kCallers);
  std::thread device([&] {
    for (int i = 0; i < kCallers * kWrites; ++i) {
      // The limit turns a lost write into a failed assertion instead of a thread that never ends.
      const auto report = station->Receive(5000);
      ASSERT_TRUE(report.has_value());
      ASSERT_GE(report->size(), 4u);
      // Byte 0 is the identifier, byte 1 the caller, and bytes 2 and 3 the sequence number, low
      // byte first.
      arrived.at((*report)[1]).push_back((*report)[2] | (*report)[3] << 8);
    }
  });
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int n = 0; n < kWrites; ++n) {
        const uint8_t frame[] = {static_cast<uint8_t>(c), static_cast<uint8_t>(n & 0xFF),
                                 static_cast<uint8_t>(n >> 8)};
        // Every seventh write, n = 0, 7 and so on up to 35, waits for completion; the others
        // return once queued, which mixes both ways of sending.
        EXPECT_TRUE(usb->Write(1, frame, sizeof frame, n % 7 == 0));
      }
    });
  }
  for (auto& t : callers)
    t.join();
  // Only the device thread fills arrived, so after this join it can be read without a lock.
  device.join();
  std::vector<int> expected;
  for (int n = 0; n < kWrites; ++n)
    expected.push_back(n);
  // Comparing with 0 to 39 catches loss, doubling and overtaking at once. The order between
  // different callers is left open.
  for (const auto& sequence : arrived)
    EXPECT_EQ(sequence, expected);
  EXPECT_EQ(usb->EndPointList().FindByParams(1, dWrite)->LostPackageCount(), 0u);
}

TEST_F(USBTest, ArrivalAndRemovalOfAnotherDeviceReachEveryComponentAndCloseNone) {
  std::vector<std::string> events;
  std::mutex mutex;
  auto record = [&](const std::string& what) {
    return [&, what](platform::TObject*) {
      std::lock_guard lock(mutex);
      events.push_back(what);
    };
  };
  auto open = NewComponent();
  auto idle = NewComponent();
  open->OnArrival.Set(record("open+"));
  open->OnRemoval.Set(record("open-"));
  open->OnDisconnected.Set(record("open disconnected"));
  idle->OnArrival.Set(record("idle+"));
  idle->OnRemoval.Set(record("idle-"));
  idle->OnDisconnected.Set(record("idle disconnected"));
  ASSERT_TRUE(open->Open(kStationPath));

  backend->Add({.path = "hid#vid_046d&pid_c52b#usb-1-9:1.0"}, true);
  backend->Remove("hid#vid_046d&pid_c52b#usb-1-9:1.0", true);
  WaitForNotices();
  EXPECT_TRUE(open->Connected());
  // The order in which the two components are told is not fixed, so the events are sorted; only
  // their set is checked. A disconnect would show up as an extra entry.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"idle+", "idle-", "open+", "open-"}));
}

TEST_F(USBTest, RemovalOfTheOwnDeviceClosesItFirstThenReportsTheRemoval) {
  auto usb = NewComponent();
  std::vector<std::string> events;
  usb->OnDisconnected.Set([&](platform::TObject*) {
    // Records the state seen from inside the handler: the component must already count as not
    // connected.
    events.push_back(usb->Connected() ? "disconnected while connected" : "disconnected");
  });
  usb->OnRemoval.Set([&](platform::TObject*) { events.push_back("removal"); });
  ASSERT_TRUE(usb->Open(kStationPath));
  // Letter case does not matter in the notice's path.
  backend->Remove(kStationPath, false);
  // The removal above was made with false, so this upper-case notice is the one that has to close
  // the component.
  platform::DeviceNotifier::Instance().Post(
      {platform::DeviceNotice::Kind::kRemoval, "HID#VID_16D0&PID_0B47#USB-1-1:1.0"});
  WaitForNotices();
  EXPECT_EQ(events, (std::vector<std::string>{"disconnected", "removal"}));
  EXPECT_FALSE(usb->Connected());
  EXPECT_EQ(usb->DeviceName(), "");
  EXPECT_EQ(usb->EndPointList().Count(), 0);
}

TEST_F(USBTest, WhatANoticesHandlerThrowsReachesTheExceptionHandler) {
  std::vector<std::string> errors;
  platform::SetExceptionHandler([&](const std::string& text) { errors.push_back(text); });
  auto usb = NewComponent();
  usb->OnArrival.Set([](platform::TObject*) { throw std::runtime_error("Ankunft kaputt"); });
  backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-2:1.0"}, true);
  WaitForNotices();
  // The handler refers to the local errors, so it is taken out before that vector ends, and only
  // after the notices are done.
  platform::SetExceptionHandler(nullptr);
  EXPECT_EQ(errors, (std::vector<std::string>{"Ankunft kaputt"}));
}

#ifdef __linux__
// Close stops every thread of the connection and closes every descriptor it opened.
TEST_F(USBTest, AClosedComponentKeepsNoThreadAndNoDescriptor) {
  auto usb = NewComponent();
  // Both counts are taken after the component is built, so what it holds while closed is part of
  // the baseline.
  const int threads = ProcEntries("/proc/self/task");
  const int descriptors = ProcEntries("/proc/self/fd");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(usb->Open(kStationPath));
    // Shows that the connection does run threads; otherwise the check after Close could pass
    // without testing anything.
    EXPECT_GT(ProcEntries("/proc/self/task"), threads);
    usb->Close();
    EXPECT_EQ(ThreadsSettlingOn(threads), threads) << round;
    EXPECT_EQ(ProcEntries("/proc/self/fd"), descriptors) << round;
  }
}
#endif

TEST_F(USBTest, CloseOfAComponentThatNeverOpenedRaisesNothing) {
  auto usb = NewComponent();
  int disconnected = 0;
  usb->OnDisconnected.Set([&](platform::TObject*) { ++disconnected; });
  usb->Close();
  // OnDisconnected belongs to the end of a connection, not to each call of Close.
  EXPECT_EQ(disconnected, 0);
}

TEST_F(USBTest, NoticesReachAComponentBuiltOnAThreadWithoutAMessageLoop) {
  std::unique_ptr<THidUsb> usb;
  // The building thread has ended before the notice is posted, so delivery cannot depend on it.
  std::thread([&] { usb = NewComponent(); }).join();
  std::atomic<int> arrivals{0};
  usb->OnArrival.Set([&](platform::TObject*) { ++arrivals; });
  backend->Add({.path = "hid#vid_16d0&pid_0b47#usb-1-2:1.0"}, true);
  WaitForNotices();
  EXPECT_EQ(arrivals.load(), 1);
}

TEST_F(USBTest, TheSameComponentReopensTheSamePathWithFreshEndpoints) {
  testing::PeerThread peer(station, testing::Echo);
  auto usb = NewComponent();
  int connected = 0;
  usb->OnConnected.Set([&](platform::TObject*) { ++connected; });
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(usb->Open(kStationPath)) << round;
    // The previous round's packets must not carry over: counting starts at zero with each open.
    EXPECT_EQ(usb->CompletePackageCount(), 0u);
    const uint8_t request[] = {3, 0x10, static_cast<uint8_t>(round)};
    uint8_t answer[64];
    uint16_t size = 0;
    ASSERT_TRUE(usb->WriteAndRead(1, request, 3, 1, answer, 64, size, 2000));
    // The round number in the echo proves that the answer belongs to this request and is no
    // leftover from an earlier connection.
    EXPECT_EQ(answer[2], round);
    usb->Close();
    EXPECT_EQ(usb->EndPointList().Count(), 0);
    // Close empties the endpoint list but keeps the identifiers, so the next Open needs no new
    // setup.
    EXPECT_EQ(usb->VendorID(), 0x16D0);
  }
  EXPECT_EQ(connected, 3);
}

}  // namespace
}  // namespace tvx::usb
