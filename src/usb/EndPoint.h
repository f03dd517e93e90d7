#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/HidBackend.h"
#include "usb/Package.h"
#include "usb/ReadClaim.h"
#include "usb/Types.h"

namespace tvx::usb {

class TUSB;
class TEndPointThread;

// One direction of one device pipe: a packet queue and the thread that does its device I/O.
// Input endpoints keep one read outstanding and queue every report; output endpoints write
// queued packets, oldest first, one at a time.
//
// A synchronous reader (DirectRead raised) reads the pipe on its own thread instead, which
// spares a thread hand-off per report: the reader thread lets go of the pipe when asked and
// stands aside until no synchronous read has begun for a while. Whoever reads the pipe holds
// the read claim until the report is queued or returned, so reports keep their order.
//
// Endpoints are shared: the component's list holds them while it is connected, and a caller in
// the middle of an exchange may hold one too. Shutdown stops the thread and closes the pipe; the
// object itself lives until the last holder lets go, so a late DirectRead stays harmless.
class TEndPoint {
 public:
  // aEndPointAdress in descriptor form: bit 7 set for an input endpoint.
  static std::shared_ptr<TEndPoint> CreateDirect(TUSB* aUSB, uint8_t aEndPointAdress,
                                                 TTransferMode aTransferMode,
                                                 uint16_t aMaxPacketSize);
  static std::shared_ptr<TEndPoint> CreateByDescriptor(TUSB* aUSB,
                                                       const TEndPointDescriptor& descriptor);
  ~TEndPoint();
  TEndPoint(const TEndPoint&) = delete;
  TEndPoint& operator=(const TEndPoint&) = delete;

  // Stops the thread (a pending read ends at once and counts as lost), closes the pipe and
  // frees the packets left to write. Reports that arrived stay for a caller that holds the
  // endpoint: a station that restarts after its answer may be gone before the caller took it.
  // Idempotent.
  void Shutdown();

  // Raises (true) or lowers (false, never below 0) the direct-read count.
  void DirectRead(bool Enable);
  int DirectReadCount() const { return fDirectRead.load(); }
  // With DirectRead raised: the oldest queued report, else the next from the pipe, read on this
  // thread. kTimedOut when none came within Timeout (kInfinite: no limit), kCancelled when the
  // read event was signalled, kFailed when the device failed or the endpoint shut down.
  platform::IoStatus ReadDirect(uint8_t* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize,
                                uint32_t Timeout);
  // The oldest report the reader thread queued, without waiting; also after Shutdown.
  bool TakeQueued(uint8_t* Buffer, uint16_t MaxReadBufferSize, uint16_t& DataSize);
  // Drops the queued reports and those waiting in the pipe.
  void Purge();

  TPackageList& Packages() { return fPackages; }
  TUSB* USB() const { return fUSB; }
  platform::HidPipe* Pipe() const { return fPipe.get(); }
  uint8_t Adress() const { return fAdress; }
  TTransferMode TransferMode() const { return fTransferMode; }
  TDirection Direction() const { return fDirection; }
  uint16_t PacketSize() const { return fPacketSize; }
  uint32_t CompletePackageCount() const { return fCompletePackageCount.load(); }
  uint32_t LostPackageCount() const { return fLostPackageCount.load(); }
  uint32_t CompleteByteCount() const { return fCompleteByteCount.load(); }
  uint32_t BytesTransfered() const { return fBytesTransfered.load(); }

  // Events of the endpoint; none (nullptr) for the other direction's.
  platform::Event* TerminateEvent() const { return fTerminateEvent.get(); }
  platform::Event* WriteStartEvent() const { return fWriteStartEvent.get(); }
  platform::Event* WriteFinishEvent() const { return fWriteFinishEvent.get(); }
  platform::Event* ReadEvent() const { return fReadEvent.get(); }

  // The handshake between a caller that appends to the output queue and the writer thread.
  std::atomic<bool>& LockWrite() { return fLockWrite; }
  bool InWrite() const { return fInWrite.load(); }

  // One transfer each; only the endpoint's own thread calls them. Read queues the report and,
  // unless a synchronous reader will take it, wakes the component's dispatch.
  void Write();
  bool Read();

  // Writes the packet on the calling thread when nothing waits in the queue and no write is
  // running, sparing the hand-off to the writer thread; false when it must be queued instead.
  bool TryWriteInline(const uint8_t* Buffer, uint16_t DataSize);

 private:
  friend class TEndPointThread;
  TEndPoint(TUSB* aUSB, uint8_t aEndPointAdress, TTransferMode aTransferMode,
            uint16_t aMaxPacketSize);

  void Count(const platform::IoResult& result);
  // Reader thread: true while a synchronous read runs or has begun since the last look.
  bool DirectReadsRecent();

  TPackageList fPackages;
  std::unique_ptr<TEndPointThread> fThread;
  std::unique_ptr<platform::Event> fTerminateEvent;
  std::unique_ptr<platform::Event> fWriteStartEvent;
  std::unique_ptr<platform::Event> fWriteFinishEvent;
  std::unique_ptr<platform::Event> fReadEvent;
  std::atomic<int> fDirectRead{0};
  std::atomic<uint32_t> fDirectReadsBegun{0};
  uint32_t fDirectReadsSeen = 0;  // reader thread only
  ReadClaim fReadClaim;
  // Asks the reader thread to let go of the pipe (and to look at Terminated).
  std::unique_ptr<platform::Event> fReaderWake;
  TUSB* fUSB;
  std::unique_ptr<platform::HidPipe> fPipe;
  uint8_t fAdress;
  TTransferMode fTransferMode;
  TDirection fDirection;
  uint16_t fPacketSize;
  std::atomic<uint32_t> fBytesTransfered{0};
  std::atomic<uint32_t> fCompletePackageCount{0};
  std::atomic<uint32_t> fLostPackageCount{0};
  std::atomic<uint32_t> fCompleteByteCount{0};
  std::atomic<bool> fInWrite{false};
  std::atomic<bool> fLockWrite{false};
  // Held by whoever writes, the writer thread or an inline caller: one write at a time, in order.
  std::mutex fWriteMutex;
  std::atomic<bool> fShutDown{false};
  std::vector<uint8_t> fReadBuffer;
};

}  // namespace tvx::usb
