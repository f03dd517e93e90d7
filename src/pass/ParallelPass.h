#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pass/StationOutcome.h"
#include "pass/StationUpdate.h"

namespace tvx::pass {

// What an update of every station at once tells its front end. The calls about a station come
// from that station's own thread, while the others run: an implementation keeps them short and
// never makes a station wait for its output.
class TStationsView {
 public:
  virtual ~TStationsView() = default;
  // A line of the pass itself: the search, the number of stations found.
  virtual void PassStatus(const std::string& text) = 0;
  // Every station seen, in the search's order, by its serial number (else its path), before
  // any of them is changed; barBytes: what one station's bar stands for, for its rate.
  virtual void Found(const std::vector<std::string>& stations, double barBytes) = 0;
  virtual void Status(size_t station, const std::string& text) = 0;
  virtual void Phase(size_t station, TJobPhase phase) = 0;
  // 0 to 100: writing fills the first half, reading back the second.
  virtual void Progress(size_t station, int percent) = 0;
  virtual void Outcome(size_t station, const TStationOutcome& outcome) = 0;
};

struct TParallelResult {
  std::vector<TStationOutcome> Outcomes;  // every station seen, in the search's order
  // Every failure, one "Travonix <serial>: ..." per station; empty when none failed.
  std::string FailText;
  bool NoneFound = false;  // no station on the bus at all
  bool Stopped = false;    // the user stopped it; each station was stopped at a safe point
};

// Updates every connected station at the same time, each on its own connection and thread,
// with the steps, texts and pauses of the wizard's pass. A failure of one station touches no
// other; the pass returns when every station has its outcome. beforeWrite runs for each
// station that is written, on that station's thread.
TParallelResult RunParallelPass(bool updateSameVersion, const device::TRetryHint& retryHint,
                                TStationsView& view, const TSaveStep& beforeWrite = {});

}  // namespace tvx::pass
