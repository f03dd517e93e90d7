#include "usb/EndPointList.h"

namespace tvx::usb {

int TEndPointList::Count() const {
  std::lock_guard lock(fLock);
  return static_cast<int>(fItems.size());
}

std::shared_ptr<TEndPoint> TEndPointList::Get(int Index) const {
  std::lock_guard lock(fLock);
  if (Index < 0 || static_cast<size_t>(Index) >= fItems.size()) return nullptr;
  return fItems[static_cast<size_t>(Index)];
}

void TEndPointList::Add(std::shared_ptr<TEndPoint> endPoint) {
  std::lock_guard lock(fLock);
  fItems.push_back(std::move(endPoint));
}

std::shared_ptr<TEndPoint> TEndPointList::FindByParams(uint8_t Adress, TDirection Direction) const {
  std::lock_guard lock(fLock);
  for (const auto& endPoint : fItems) {
    // Adress excludes the direction bit: 0x81 and 0x01 both have number 1, so only Direction tells
    // them apart.
    if (endPoint->Adress() == Adress && endPoint->Direction() == Direction) return endPoint;
  }
  return nullptr;
}

int TEndPointList::HasPackages(TDirection Direction) const {
  // The queues have locks of their own; look at them without holding the list's.
  const auto endPoints = Snapshot();
  for (size_t i = 0; i < endPoints.size(); ++i) {
    if (endPoints[i]->Direction() == Direction && endPoints[i]->Packages().Available()) {
      // A position in the snapshot; after a concurrent DestroyAll, Get returns nullptr for it.
      return static_cast<int>(i);
    }
  }
  return -1;
}

void TEndPointList::DestroyAll() {
  std::vector<std::shared_ptr<TEndPoint>> items;
  {
    std::lock_guard lock(fLock);
    items.swap(fItems);
  }
  for (auto& endPoint : items)
    endPoint->Shutdown();
}

std::vector<std::shared_ptr<TEndPoint>> TEndPointList::Snapshot() const {
  std::lock_guard lock(fLock);
  return fItems;
}

}  // namespace tvx::usb
