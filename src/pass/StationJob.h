#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/RetryHint.h"
#include "device/StationSteps.h"
#include "pass/BeforeWrite.h"

// The one way a station goes through a job, whatever the front end: into its bootloader, the
// plan's checks once its map is read, a backup before anything is erased, write, read back,
// restart and confirm the version; or, after a failure or a stop, put it back where that is
// possible and say where it stands. Front ends differ only in the words and pauses they turn
// its phases into.
namespace tvx::pass {

// Where a station's job stands; a view hears of each phase as it begins.
enum class TJobPhase {
  kFound,               // seen by a pass's search
  kNotNeeded,           // up to date: a pass leaves it as it is
  kBootloader,          // into its bootloader: reset first when it runs its application
  kAwaitingBootloader,  // the reset went out; the station is awaited in its bootloader
  kSaving,              // what it holds is saved before anything is erased
  kReading,             // what it holds is read: the whole job
  kWriting,
  kVerifying,
  kRestarting,
  kPuttingBack,  // after a failure or a stop
};

// What a front end shows of one station's job; called on the thread that runs the job.
class TJobView {
 public:
  virtual ~TJobView() = default;
  virtual void Phase(TJobPhase phase) = 0;
  // While the station is saved, written, read back or read: position of max, as the station
  // model reports them.
  virtual void Progress(TJobPhase phase, int max, int position) = 0;
  // The walk that moved the bar in phase has ended, however it ended.
  virtual void ProgressEnd(TJobPhase /*phase*/) {}
  // Every round of 10 ms while a restarting station is awaited.
  virtual void WaitRound() {}
};

// A check once the station's map is read: the message is that station's failure, and it is put
// back as it was found.
using TMapCheck = std::function<std::optional<std::string>(const device::TDevice& station)>;

struct TJobPlan {
  enum class TKind {
    kWrite,    // write Source, read it back, restart and confirm Version
    kCompare,  // read the flash back against Source, then put the station back
    kRead,     // Read what it holds, then put the station back
    kStart,    // only start the firmware of a station in its bootloader, and confirm Version
  };
  TKind Kind = TKind::kWrite;
  device::TFirmwareSource Source;
  std::vector<TMapCheck> Checks;
  TSaveStep BeforeWrite;            // kWrite: a backup of what it holds; none: nothing runs
  TSaveStep Read;                   // kRead
  std::optional<uint32_t> Version;  // none: any valid firmware
};

// How the job waits for a restarting station, and what its messages say.
struct TJobSettings {
  // The serial number as read when the station was found: until it is back from a reset it has
  // none. Empty: read it now, else the path.
  std::string Name;
  device::TStepTiming Timing;
  // How the user completes a station left unfinished.
  device::TRetryHint RetryHint = device::TStepHooks{}.RetryHint;
  // The failure when the station does not come back in its bootloader.
  std::string NotInBootloader = device::TStepHooks{}.NotInBootloader;
};

struct TJobResult {
  // kWrite, kStart: back with the wanted firmware; kCompare: equal; kRead: read.
  bool Done = false;
  bool AsFound = false;  // untouched, or back in its application with its flash unchanged
  bool Stopped = false;  // the user's stop was seen
  bool Differs = false;  // its flash was read back and holds other data than the source
  std::string Error;     // what failed, when not done
  std::string Note;      // where the station stands afterwards; empty: as it was found
};

class TStationJob {
 public:
  TStationJob(device::TDevice& station, TJobSettings settings, TJobView& view);
  TStationJob(const TStationJob&) = delete;
  TStationJob& operator=(const TStationJob&) = delete;

  // What messages call the station.
  const std::string& Name() const { return fSteps.Name(); }
  // The station before anything was sent to it.
  const TFoundState& Found() const { return fFound; }

  TJobResult Run(const TJobPlan& plan);
  // A station that is not taken as it is: the failure, with where it stands.
  TJobResult Fail(const std::string& what);

 private:
  void Enter(TJobPhase phase);
  // Runs walk with the station's progress reported in the current phase.
  bool Walk(const std::function<bool()>& walk);
  // The result, with where the station stands once it is put back where that is needed.
  TJobResult End(bool done, const std::string& error = {});

  device::TDevice& fStation;
  TJobView& fView;
  const TFoundState fFound;
  device::TStationSteps fSteps;
  TJobPhase fPhase = TJobPhase::kFound;
  bool fWritten = false;  // written and read back: nothing is left to undo
};

}  // namespace tvx::pass
