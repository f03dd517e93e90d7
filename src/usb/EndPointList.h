#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "usb/EndPoint.h"

namespace tvx::usb {

// The endpoints of one component in creation order. Callers on other threads may look up an
// endpoint while the component closes: every operation holds the list's lock for itself only,
// and what it hands out keeps the endpoint alive.
class TEndPointList {
 public:
  TEndPointList() = default;
  ~TEndPointList() { DestroyAll(); }
  TEndPointList(const TEndPointList&) = delete;
  TEndPointList& operator=(const TEndPointList&) = delete;

  int Count() const;
  // nullptr when Index is negative or not below Count.
  std::shared_ptr<TEndPoint> Get(int Index) const;
  void Add(std::shared_ptr<TEndPoint> endPoint);
  // The first endpoint with this number (without the direction bit) and direction.
  std::shared_ptr<TEndPoint> FindByParams(uint8_t Adress, TDirection Direction) const;
  // Position of the first endpoint of that direction whose queue holds packets; -1 if none.
  int HasPackages(TDirection Direction) const;
  // Shuts down and releases every endpoint, oldest first.
  void DestroyAll();
  std::vector<std::shared_ptr<TEndPoint>> Snapshot() const;

 private:
  mutable std::mutex fLock;
  std::vector<std::shared_ptr<TEndPoint>> fItems;
};

}  // namespace tvx::usb
