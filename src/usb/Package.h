#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tvx::usb {

// One report as it waits in an endpoint's queue.
class TPackage {
 public:
  // Copies aDataSize bytes from aData; without aData the packet holds zeros.
  TPackage(const uint8_t* aData, uint16_t aDataSize);
  static std::unique_ptr<TPackage> CreateNew(const uint8_t* aData, uint16_t aDataSize) {
    return std::make_unique<TPackage>(aData, aDataSize);
  }

  std::span<const uint8_t> Data() const { return fData; }
  uint16_t DataSize() const { return static_cast<uint16_t>(fData.size()); }

 private:
  std::vector<uint8_t> fData;
};

// An endpoint's packet queue, oldest first; owns its packets. Every operation holds the queue's
// lock for itself only, so a producer thread and a consumer thread may use it at once.
class TPackageList {
 public:
  TPackageList() = default;
  TPackageList(const TPackageList&) = delete;
  TPackageList& operator=(const TPackageList&) = delete;

  int Count() const;
  bool Available() const { return Count() > 0; }
  // The packet at Index, nullptr outside 0..Count-1. Valid until that packet is removed.
  TPackage* Get(int Index) const;
  // The oldest packet (not the newest), nullptr when empty.
  TPackage* Last() const;

  void Add(std::unique_ptr<TPackage> package);
  // Removes and frees the oldest packet, if any.
  void Processed();
  // Removes and frees this packet wherever it stands; nullptr does nothing.
  void Processed(TPackage* Package);
  // Removes the oldest packet and hands it over; nullptr when empty.
  std::unique_ptr<TPackage> TakeOldest();
  void DestroyAll();

 private:
  mutable std::mutex fLock;
  std::deque<std::unique_ptr<TPackage>> fItems;
};

}  // namespace tvx::usb
