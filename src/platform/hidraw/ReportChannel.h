#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/HidBackend.h"
#include "platform/hidraw/UniqueFd.h"

namespace tvx::platform::hidraw {

// The system calls that report I/O makes; tests put failing ones in their place.
struct FdOps {
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
};
const FdOps& SystemFdOps();

// Moves reports over one descriptor that keeps report boundaries: a hidraw node, or a
// SOCK_SEQPACKET socket whose peer behaves like one.
//
// Reads deliver the identifier byte first: a device without numbered reports gets a 0 in
// front. Writes take it first and pass it on; the kernel strips a 0.
//
// hidraw writes block in the kernel until the device took the report (up to 5 s) and cannot be
// cancelled, so they run on a thread of their own: a writer that gives up keeps its time limit,
// and the abandoned report goes out (or fails) later from the channel's own copy. A socket can
// be written without blocking and waited on for room, so its writes need no such thread.
enum class WritePath {
  kAuto,    // by the kind of descriptor
  kDirect,  // on the caller's thread
  kThread,  // on the channel's thread
};

class ReportChannel {
 public:
  ReportChannel(UniqueFd fd, bool numberedReports, const FdOps& ops = SystemFdOps(),
                WritePath path = WritePath::kAuto);
  // Waits for a write still in the kernel, which hidraw ends within its 5 s limit.
  ~ReportChannel();
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;

  IoResult Read(std::span<uint8_t> buffer, uint32_t timeoutMs, Event& cancel);
  IoResult Write(std::span<const uint8_t> report, uint32_t timeoutMs, Event& cancel);

  // The device went away (end of file, EIO, ENODEV): reads wait for cancel or their time
  // limit, writes fail.
  bool Gone() const { return gone_.load(); }

 private:
  IoResult WaitForCancel(uint32_t timeoutMs, Event& cancel);
  bool ReadOnce(std::span<uint8_t> buffer, IoResult& result);
  void WriterLoop();
  IoResult WriteNow(const std::vector<uint8_t>& report);
  IoResult WriteDirect(std::span<const uint8_t> report, uint32_t timeoutMs, Event& cancel);

  UniqueFd fd_;
  const bool numberedReports_;
  const FdOps& ops_;
  bool direct_;
  std::atomic<bool> gone_{false};

  // Writer thread, started with the first write.
  std::mutex mutex_;
  std::condition_variable submitted_;
  std::thread writer_;
  std::vector<uint8_t> pending_;
  bool busy_ = false;
  bool quit_ = false;
  uint64_t tickets_ = 0;
  uint64_t completed_ = 0;
  IoResult lastResult_;
  Event done_;
  Event quitEvent_;
};

}  // namespace tvx::platform::hidraw
