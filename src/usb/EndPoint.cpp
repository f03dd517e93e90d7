#include "usb/EndPoint.h"

#include <algorithm>

#include "usb/EndPointThread.h"
#include "usb/USB.h"

namespace tvx::usb {

namespace {
// A write that has not completed by then counts as lost.
constexpr uint32_t kWriteTimeoutMs = 50;
}  // namespace

TEndPoint::TEndPoint(TUSB* aUSB, uint8_t aEndPointAdress, TTransferMode aTransferMode,
                     uint16_t aMaxPacketSize)
    : fBytesToWrite(aMaxPacketSize),
      fUSB(aUSB),
      fAdress(static_cast<uint8_t>(aEndPointAdress & 0x1F)),
      fTransferMode(aTransferMode),
      fDirection((aEndPointAdress & 0x80) != 0 ? dRead : dWrite),
      fPacketSize(aMaxPacketSize) {
  // An endpoint whose pipe failed to open is not refused here: its reads never complete and
  // its writes count as lost.
  fPipe = fUSB->OpenPipe(fAdress, fDirection, fTransferMode);
  fTerminateEvent = std::make_unique<platform::Event>();
  if (fDirection == dWrite) {
    fWriteStartEvent = std::make_unique<platform::Event>();
    fWriteFinishEvent = std::make_unique<platform::Event>();
  } else {
    fReadEvent = std::make_unique<platform::Event>();
    fReadBuffer.resize(kMaxTransferSize);
  }
}

std::shared_ptr<TEndPoint> TEndPoint::CreateDirect(TUSB* aUSB, uint8_t aEndPointAdress,
                                                   TTransferMode aTransferMode,
                                                   uint16_t aMaxPacketSize) {
  std::shared_ptr<TEndPoint> endPoint(
      new TEndPoint(aUSB, aEndPointAdress, aTransferMode, aMaxPacketSize));
  endPoint->fThread = std::make_unique<TEndPointThread>(endPoint.get());
  return endPoint;
}

std::shared_ptr<TEndPoint> TEndPoint::CreateByDescriptor(TUSB* aUSB,
                                                         const TEndPointDescriptor& descriptor) {
  // The transfer mode is taken from the attributes' type bits.
  return CreateDirect(aUSB, descriptor.bEndPointAdress,
                      static_cast<TTransferMode>(descriptor.bmAttributes & 3),
                      descriptor.wMaxPacketSize);
}

TEndPoint::~TEndPoint() {
  Shutdown();
}

void TEndPoint::Shutdown() {
  if (fShutDown.exchange(true)) return;
  if (fThread) {
    fThread->Terminate();
    fTerminateEvent->Set();
    fThread->WaitFor();
    fThread.reset();
  } else {
    fTerminateEvent->Set();
  }
  // An inline write, woken by the terminate event, ends before its pipe goes.
  std::lock_guard lock(fWriteMutex);
  fPipe.reset();
  fPackages.DestroyAll();
}

void TEndPoint::DirectRead(bool Enable) {
  if (Enable) {
    fDirectRead.fetch_add(1);
    return;
  }
  int count = fDirectRead.load();
  while (count > 0 && !fDirectRead.compare_exchange_weak(count, count - 1)) {
  }
}

void TEndPoint::Count(const platform::IoResult& result) {
  if (result.status == platform::IoStatus::kOk) {
    fBytesTransfered.store(result.bytes);
    fCompletePackageCount.fetch_add(1);
    fCompleteByteCount.fetch_add(result.bytes);
  } else {
    fLostPackageCount.fetch_add(1);
  }
}

bool TEndPoint::Read() {
  platform::IoResult result{platform::IoStatus::kCancelled, 0};
  if (fPipe) {
    const size_t size = std::min<size_t>(fPacketSize, fReadBuffer.size());
    result = fPipe->ReadReport(std::span(fReadBuffer.data(), size), platform::kInfinite,
                               *fTerminateEvent);
  } else {
    // A pipe that never opened: the read completes never, only the end of the endpoint ends it.
    platform::WaitFor(*fTerminateEvent, platform::kInfinite);
  }
  Count(result);
  if (result.status != platform::IoStatus::kOk) return false;
  fPackages.Add(TPackage::CreateNew(fReadBuffer.data(), static_cast<uint16_t>(result.bytes)));
  return true;
}

bool TEndPoint::Write() {
  TPackage* package = fPackages.Last();
  if (package == nullptr) return false;
  fBytesToWrite.store(package->DataSize());
  platform::IoResult result{platform::IoStatus::kTimedOut, 0};
  if (fPipe) {
    result = fPipe->WriteReport(package->Data(), kWriteTimeoutMs, *fTerminateEvent);
  } else {
    platform::WaitFor(*fTerminateEvent, kWriteTimeoutMs);
  }
  Count(result);
  // Written once, never retried.
  fPackages.Processed(package);
  fWriteFinishEvent->Set();
  return result.status == platform::IoStatus::kOk;
}

bool TEndPoint::TryWriteInline(const uint8_t* Buffer, uint16_t DataSize) {
  std::unique_lock lock(fWriteMutex, std::try_to_lock);
  if (!lock.owns_lock() || fPackages.Available() || fShutDown.load()) return false;
  fPackages.Add(TPackage::CreateNew(Buffer, DataSize));
  fInWrite.store(true);
  Write();
  fInWrite.store(false);
  return true;
}

}  // namespace tvx::usb
