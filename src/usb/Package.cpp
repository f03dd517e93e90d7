/*
 * Copies report bytes into packets and queues them first in, first out: Add appends at the back,
 * TakeOldest pops the front. Packets leave the queue under its lock but are destroyed after it is
 * released, so freeing memory does not hold up other threads.
 */
#include "usb/Package.h"

#include <algorithm>

namespace tvx::usb {

TPackage::TPackage(const uint8_t* aData, uint16_t aDataSize) : fData(aDataSize, 0) {
  if (aData != nullptr) std::copy_n(aData, aDataSize, fData.begin());
}

int TPackageList::Count() const {
  std::lock_guard lock(fLock);
  return static_cast<int>(fItems.size());
}

TPackage* TPackageList::Get(int Index) const {
  std::lock_guard lock(fLock);
  if (Index < 0 || static_cast<size_t>(Index) >= fItems.size()) return nullptr;
  return fItems[static_cast<size_t>(Index)].get();
}

TPackage* TPackageList::Last() const {
  std::lock_guard lock(fLock);
  return fItems.empty() ? nullptr : fItems.front().get();
}

void TPackageList::Add(std::unique_ptr<TPackage> package) {
  std::lock_guard lock(fLock);
  fItems.push_back(std::move(package));
}

void TPackageList::Processed() {
  TakeOldest();
}

void TPackageList::Processed(TPackage* Package) {
  if (Package == nullptr) return;
  // Declared before the lock and so destroyed after it: the packet is freed once the mutex is open
  // again.
  std::unique_ptr<TPackage> removed;
  std::lock_guard lock(fLock);
  const auto it = std::find_if(fItems.begin(), fItems.end(),
                               [&](const auto& item) { return item.get() == Package; });
  if (it == fItems.end()) return;
  removed = std::move(*it);
  fItems.erase(it);
}

std::unique_ptr<TPackage> TPackageList::TakeOldest() {
  std::lock_guard lock(fLock);
  if (fItems.empty()) return nullptr;
  std::unique_ptr<TPackage> oldest = std::move(fItems.front());
  fItems.pop_front();
  return oldest;
}

void TPackageList::DestroyAll() {
  // Takes the whole queue in one swap; a packet added after it stays queued.
  std::deque<std::unique_ptr<TPackage>> items;
  {
    std::lock_guard lock(fLock);
    items.swap(fItems);
  }
}

}  // namespace tvx::usb
