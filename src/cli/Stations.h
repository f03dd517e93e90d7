#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/StationIdentity.h"
#include "pass/StationJob.h"
#include "usb/HidUsb.h"

namespace tvx::cli {

// One connected station: its connection and its model, identified when opened.
struct Station {
  std::unique_ptr<usb::THidUsb> usb;
  std::unique_ptr<device::TDevice> device;

  std::string Path() const { return usb->DeviceName(); }
  // As read when it was opened: a station that restarts or vanishes keeps its name.
  const std::string& Serial() const { return serial; }
  std::string serial;
  ~Station();
};

// The paths of every station present, in enumeration order.
std::vector<std::string> FindStations();

// Opens and identifies the station at path; view (not owned) receives its sector rows.
std::unique_ptr<Station> OpenStation(const std::string& path, device::TListView* view,
                                     std::string& error);

// Whether the station's serial-number text is the one the user named: as list shows it, in
// either case and with or without its leading zeros, or as the wizard's messages show it, its
// decimal number ("298" for "0000012A"). "298" names "00000298" too.
bool SerialFits(const std::string& serial, const std::string& wanted);

// Which station a command works on.
struct StationChoice {
  std::string serial;  // --station
  std::string path;    // --path
  // A command that changes a station does not guess between several.
  bool changes = false;
};

struct ChosenStation {
  std::unique_ptr<Station> station;
  int exitCode = 0;  // when no station: 3 none found, 2 ambiguous, 1 could not open
  std::string error;
  std::string note;  // for the user: which station --station named, which of several was taken
};
ChosenStation ChooseStation(const StationChoice& choice, device::TListView* view);

// How the tool waits for a restarting station, and what it tells the user when a station is
// left unfinished.
pass::TJobSettings ToolSettings(const Station& station);
// How the user completes a station that was left unfinished.
device::TRetryHint ToolRetryHint();

// "1.0A" for 0x010A.
using device::ModeText;
using device::VersionText;

}  // namespace tvx::cli
