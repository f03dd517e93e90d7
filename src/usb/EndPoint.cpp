#include "usb/EndPoint.h"

#include <algorithm>

#include "platform/Deadline.h"
#include "usb/EndPointThread.h"
#include "usb/USB.h"

namespace tvx::usb {

namespace {
// A write that has not completed by then counts as lost.
constexpr uint32_t kWriteTimeoutMs = 50;
// The reader thread leaves the pipe to synchronous readers until none has begun for this long.
constexpr uint32_t kStandAsideMs = 10;
}  // namespace

TEndPoint::TEndPoint(TUSB* aUSB, uint8_t aEndPointAdress, TTransferMode aTransferMode,
                     uint16_t aMaxPacketSize)
    : fUSB(aUSB),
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
    fReaderWake = std::make_unique<platform::Event>();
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
  if (fThread) fThread->Terminate();
  fTerminateEvent->Set();
  if (fReaderWake) fReaderWake->Set();
  fThread.reset();  // its destructor waits for it
  // A synchronous read, woken by its read event, and an inline write, woken by the terminate
  // event, end before their pipe goes.
  if (fReadEvent) fReadEvent->Set();
  const ReadClaimScope claim(fReadClaim, fReadClaim.Acquire(platform::kInfinite));
  std::lock_guard lock(fWriteMutex);
  fPipe.reset();
  if (fDirection == dWrite) fPackages.DestroyAll();
}

void TEndPoint::DirectRead(bool Enable) {
  if (Enable) {
    fDirectRead.fetch_add(1);
    fDirectReadsBegun.fetch_add(1);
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

bool TEndPoint::DirectReadsRecent() {
  const uint32_t begun = fDirectReadsBegun.load();
  const bool recent = fDirectRead.load() > 0 || begun != fDirectReadsSeen;
  fDirectReadsSeen = begun;
  return recent;
}

bool TEndPoint::Read() {
  if (DirectReadsRecent()) {
    platform::WaitFor(*fReaderWake, kStandAsideMs);
    return false;
  }
  const ReadClaimScope claim(fReadClaim, fReadClaim.Acquire(platform::kInfinite));
  platform::IoResult result{platform::IoStatus::kCancelled, 0};
  if (fPipe) {
    const size_t size = std::min<size_t>(fPacketSize, fReadBuffer.size());
    result = fPipe->ReadReport(std::span(fReadBuffer.data(), size), platform::kInfinite,
                               *fReaderWake);
  } else {
    // A pipe that never opened: the read completes never, only the end of the endpoint ends it.
    platform::WaitFor(*fReaderWake, platform::kInfinite);
  }
  // Letting go of the pipe for a synchronous reader loses nothing; a read the end cut off does.
  if (result.status == platform::IoStatus::kCancelled && !fShutDown.load()) return false;
  Count(result);
  if (result.status != platform::IoStatus::kOk) return false;
  fPackages.Add(TPackage::CreateNew(fReadBuffer.data(), static_cast<uint16_t>(result.bytes)));
  // A synchronous reader takes it from the queue once it has the claim.
  if (DirectReadCount() == 0) fUSB->SignalDataReceived();
  return true;
}

bool TEndPoint::TakeQueued(uint8_t* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize) {
  const auto package = fPackages.TakeOldest();
  if (!package) return false;
  DataSize = std::min(package->DataSize(), MaxReadBufferSize);
  std::copy_n(package->Data().begin(), DataSize, Buffer);
  return true;
}

platform::IoStatus TEndPoint::ReadDirect(uint8_t* Buffer, uint16_t MaxReadBufferSize,
                                         uint16_t& DataSize, uint32_t Timeout) {
  using platform::IoStatus;
  // What the reader thread queued is older than anything still in the pipe.
  if (TakeQueued(Buffer, MaxReadBufferSize, DataSize)) return IoStatus::kOk;
  const platform::Deadline deadline(Timeout);
  bool claimed = fReadClaim.TryAcquire();
  if (!claimed) {
    fReaderWake->Set();
    claimed = fReadClaim.Acquire(deadline.RemainingMs());
  }
  const ReadClaimScope claim(fReadClaim, claimed);
  if (TakeQueued(Buffer, MaxReadBufferSize, DataSize)) return IoStatus::kOk;
  if (!claimed) return IoStatus::kTimedOut;
  // The reader thread's signal for a report it queued must not cut this read short; a close
  // keeps signalling, and Shutdown is seen below.
  fReadEvent->TryConsume();
  if (fShutDown.load()) return IoStatus::kFailed;
  if (!fPipe) {
    return platform::WaitFor(*fReadEvent, deadline.RemainingMs()) ? IoStatus::kCancelled
                                                                  : IoStatus::kTimedOut;
  }
  const size_t size = std::min<size_t>(fPacketSize, fReadBuffer.size());
  const platform::IoResult result =
      fPipe->ReadReport(std::span(fReadBuffer.data(), size), deadline.RemainingMs(), *fReadEvent);
  if (result.status == IoStatus::kOk || result.status == IoStatus::kFailed) Count(result);
  if (result.status == IoStatus::kOk) {
    DataSize = std::min(static_cast<uint16_t>(result.bytes), MaxReadBufferSize);
    std::copy_n(fReadBuffer.begin(), DataSize, Buffer);
  }
  return result.status;
}

void TEndPoint::Purge() {
  const ReadClaimScope claim(fReadClaim, fReadClaim.TryAcquire());
  if (claim && fPipe && !fShutDown.load()) {
    for (;;) {
      const platform::IoResult result =
          fPipe->ReadReport(std::span(fReadBuffer.data(), fReadBuffer.size()), 0, *fReadEvent);
      if (result.status != platform::IoStatus::kOk) break;
      Count(result);
    }
  }
  while (fPackages.TakeOldest()) {
  }
}

void TEndPoint::Write() {
  TPackage* package = fPackages.Last();
  if (package == nullptr) return;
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
