#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HidBackend.h"
#include "sim/Faults.h"
#include "sim/Link.h"
#include "sim/StationState.h"
#include "sim/Timing.h"

namespace tvx::sim {

// What the host's USB stack reads from a station's descriptors while it is on the bus.
struct UsbIdentity {
  std::string manufacturer;
  std::string product;  // changes with the mode the station restarts in
  std::string serial;
};
UsbIdentity UsbIdentityOf(const StationState& state);

// Puts a station on a bus outside this process (a USB gadget) with this identity; the station
// leaves that bus when the link is destroyed. nullptr when it cannot be put there.
using AttachStation = std::function<std::unique_ptr<Link>(int station, const UsbIdentity&)>;

struct SimOptions {
  int stations = 1;
  TimingProfile timing = TimingProfile::Instant();
  std::optional<std::filesystem::path> stateDir;  // keep the stations in this folder
  std::vector<Fault> faults;
  // The host reaches the stations in memory instead of over the system's sockets (always so
  // on Windows).
  bool inMemory = false;
  // Set: the stations sit on this bus instead, and the host reaches them only there.
  AttachStation attach;
};

// Simulated stations on a simulated USB bus, seen by the host as a HID back-end. Each station
// sits at the far end of a link (on Linux a SOCK_SEQPACKET socketpair whose host end the real
// report I/O code serves) and behaves there as hidraw does for a device without numbered
// reports. Stations drop off the bus and come back (same path) when they restart; their
// notices go to the platform's notification thread as real ones do.
class SimBus final : public platform::HidBackend {
 public:
  // nullptr, with the reason in error, when the state folder cannot be used.
  static std::unique_ptr<SimBus> Create(const SimOptions& options, std::string& error);
  ~SimBus() override;

  std::vector<platform::HidInterfaceInfo> Enumerate(const platform::TGUID& guid) override;
  std::unique_ptr<platform::HidPipe> Open(const std::string& path, platform::PipeAccess access,
                                          std::string& error) override;
  // A station kept in a state folder is held by locking its folder there, so that simulators
  // of two programs on one folder see each other; without a folder it is this program's alone.
  std::optional<platform::HidHold> Hold(const std::string& path, std::string& error) override;
  std::unique_ptr<platform::HotplugWatcher> CreateWatcher() override { return nullptr; }

  // For tests and the command line: the stations by number, from 0.
  int StationCount() const;
  std::string Path(int station) const;
  bool Present(int station) const;
  // Runs fn on the station's state while its firmware is not using it.
  void WithState(int station, const std::function<void(StationState&)>& fn);
  FaultPlan& Faults(int station);
  uint32_t Exchanges(int station) const;
  // Pulls the station's cable, or plugs it in again.
  void Unplug(int station);
  void Plug(int station);
  // The waiting that the timing profile and delay faults imposed so far, summed over all
  // stations: what a run cannot be faster than.
  double ImposedDelayMs() const;
  // The last error of saving a station's folder; empty when every save worked.
  std::string StoreError() const;
  // The faults that have not acted so far (a trigger that never came, or came to a request the
  // fault could not change), by station: a run with one of them tried nothing of it. With a
  // state folder they are in DIR/unfired-faults as well, one "SERIAL FAULT" line each, kept up
  // to date while the stations run (empty once every fault acted; no file without faults).
  struct UnfiredFault {
    std::string station;  // its serial number
    std::string fault;    // as --sim-fault takes it
    // What the programs say of it at the end of their run.
    std::string Note() const {
      return "Simulierter Fehler nie eingetreten: " + fault + " (Station " + station + ")";
    }
  };
  std::vector<UnfiredFault> UnfiredFaults() const;

  struct Access;  // a host pipe's way to its station

 private:
  struct Slot;
  explicit SimBus(const SimOptions& options);
  Slot& At(int station) const;
  // The slot's lock, shared by every hold and pipe of this bus on it; refused when another
  // program has it.
  std::shared_ptr<const void> TakeHold(Slot& slot, bool& refused);
  void SaveUnfired() const;

  std::vector<std::unique_ptr<Slot>> slots_;
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace tvx::sim
