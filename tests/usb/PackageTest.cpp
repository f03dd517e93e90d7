/*
 * Checks the packet list, the packet and the endpoint descriptor decoder by themselves, with no
 * device or thread involved. The list tests fill a list with one-byte packets, so the byte tells
 * which packet a position holds. Position 0 is the oldest packet, and the checks cover the empty
 * list and positions beyond both ends.
 */
#include <gtest/gtest.h>

#include "usb/Package.h"
#include "usb/Types.h"

namespace tvx::usb {
namespace {

std::unique_ptr<TPackage> Packet(uint8_t value) {
  return TPackage::CreateNew(&value, 1);
}

TEST(TPackageList, LastIsTheOldestAndProcessedRemovesFromTheFront) {
  TPackageList list;
  EXPECT_EQ(list.Last(), nullptr);
  list.Processed();         // empty: nothing happens
  list.Processed(nullptr);  // nothing happens
  list.Add(Packet(1));
  list.Add(Packet(2));
  list.Add(Packet(3));
  EXPECT_EQ(list.Last()->Data()[0], 1);

  // A packet is removed wherever it stands.
  list.Processed(list.Get(1));
  // Of 1, 2, 3 the middle one went, leaving 1 and 3. ASSERT, because the next line dereferences
  // position 1.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1)->Data()[0], 3);

  // Without an argument the oldest packet goes, here 1, and 3 moves up to position 0.
  list.Processed();
  EXPECT_EQ(list.Last()->Data()[0], 3);
  EXPECT_EQ(list.Get(1), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
}

// Positions past either end give nullptr, never a slot that holds no packet.
TEST(TPackageList, GetGivesEachPositionsPacketAndNothingOutsideThem) {
  TPackageList list;
  for (uint8_t value = 1; value <= 3; ++value)
    list.Add(Packet(value));
  struct Case {
    int index;
    int value;  // 0: nullptr
  } cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 0}};
  for (const auto& c : cases) {
    const TPackage* package = list.Get(c.index);
    if (c.value == 0) {
      EXPECT_EQ(package, nullptr) << c.index;
    } else {
      ASSERT_NE(package, nullptr) << c.index;
      EXPECT_EQ(package->Data()[0], c.value) << c.index;
    }
  }
}

TEST(TPackageList, DestroyAllLeavesTheListEmpty) {
  TPackageList list;
  list.Add(Packet(1));
  list.Add(Packet(2));
  list.DestroyAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TakeOldest(), nullptr);
}

TEST(TPackage, HoldsExactlyItsBytes) {
  const uint8_t bytes[] = {9, 8, 7};
  // Only two of the three bytes are passed, so the 7 must not appear in the packet.
  const auto package = TPackage::CreateNew(bytes, 2);
  EXPECT_EQ(package->DataSize(), 2);
  EXPECT_EQ(std::vector<uint8_t>(package->Data().begin(), package->Data().end()),
            (std::vector<uint8_t>{9, 8}));
}

TEST(TEndPointDescriptor, DecodesLittleEndianFieldsAndRefusesShortInput) {
  const uint8_t bytes[] = {7, 5, 0x81, 0x03, 0x40, 0x01, 10};
  TEndPointDescriptor descriptor;
  ASSERT_TRUE(DecodeEndPointDescriptor(bytes, descriptor));
  EXPECT_EQ(descriptor.bEndPointAdress, 0x81);
  EXPECT_EQ(descriptor.bmAttributes, 3);
  // 0x40 comes first and is the low byte: 0x40 + (0x01 << 8) = 0x140.
  EXPECT_EQ(descriptor.wMaxPacketSize, 0x140);
  EXPECT_EQ(descriptor.bInterval, 10);
  // Six bytes end just before bInterval.
  EXPECT_FALSE(DecodeEndPointDescriptor(std::span(bytes, 6), descriptor));
}

}  // namespace
}  // namespace tvx::usb
