#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tvx::usb {

// Lets a component's Close wait for the transfers in progress on other threads instead of
// freeing their endpoints under them: closing refuses new transfers and wakes the running ones,
// which then end promptly with false.
class TransferGate {
 public:
  // False while the component is closing.
  bool Enter();
  void Leave();
  bool Closing() const;

  // Refuses new transfers and returns once every transfer in progress has left; wake is called
  // every millisecond meanwhile to end their waits. Nests.
  void BeginClose(const std::function<void()>& wake);
  void EndClose();

 private:
  mutable std::mutex fLock;
  std::condition_variable fIdle;
  int fActive = 0;
  int fClosing = 0;
};

// One transfer's stay inside the gate.
class TransferScope {
 public:
  explicit TransferScope(TransferGate& gate) : fGate(gate), fEntered(gate.Enter()) {}
  ~TransferScope() {
    if (fEntered) fGate.Leave();
  }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;
  explicit operator bool() const { return fEntered; }

 private:
  TransferGate& fGate;
  bool fEntered;
};

}  // namespace tvx::usb
