#include "usb/EndPointThread.h"

#include "usb/EndPoint.h"
#include "usb/USB.h"

namespace tvx::usb {

namespace {
// The writer looks at its queue at least this often, even when no start signal came.
constexpr uint32_t kWriterPollMs = 10;
}  // namespace

TEndPointThread::TEndPointThread(TEndPoint* aEndPoint) : TThread(true), fEndPoint(aEndPoint) {
  SetPriority(aEndPoint->Direction() == dRead ? platform::TThreadPriority::tpHighest
                                              : platform::TThreadPriority::tpNormal);
  Start();
}

TEndPointThread::~TEndPointThread() {
  Terminate();
  WaitFor();
}

void TEndPointThread::Execute() {
  if (fEndPoint->Direction() == dRead) {
    RunReader();
  } else {
    RunWriter();
  }
}

void TEndPointThread::RunReader() {
  while (!Terminated())
    fEndPoint->Read();
}

void TEndPointThread::RunWriter() {
  TEndPoint& ep = *fEndPoint;
  while (!Terminated()) {
    // How the wait ended does not matter: the queue is looked at in any case.
    platform::WaitForEither(*ep.WriteStartEvent(), *ep.TerminateEvent(), kWriterPollMs);
    while (!Terminated() && ep.Packages().Available() && !ep.LockWrite().load()) {
      std::lock_guard lock(ep.fWriteMutex);
      // An inline caller may have written it meanwhile.
      if (!ep.Packages().Available()) break;
      ep.fInWrite.store(true);
      try {
        ep.Write();
      } catch (...) {
        // A failed write has been counted; the next packet gets its own attempt.
      }
      ep.fInWrite.store(false);
    }
  }
}

}  // namespace tvx::usb
