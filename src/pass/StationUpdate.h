#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/Device.h"
#include "device/RetryHint.h"
#include "pass/BeforeWrite.h"
#include "pass/StationJob.h"
#include "pass/StationOutcome.h"
#include "usb/HidUsb.h"

namespace tvx::container {
class TStringContainer;
}

// The pieces of an update pass that do not depend on how many stations run at once: finding and
// opening a station, and one station's way from its identification to its outcome. The wizard's
// pass takes the stations one after the other; tvxboot takes them all at once.
namespace tvx::pass {

inline constexpr uint32_t kPauseBeforeOpen = 100;
inline constexpr uint32_t kPauseAfterCount = 500;

// One station of a pass: what it is to get, and where it stands in the list.
struct TPassStation {
  const container::TStringContainer* Carried = nullptr;
  bool UpdateSameVersion = false;
  int Position = 1;  // from 1; with Count in the messages "(1/2)"
  int Count = 1;
  std::string Serial;  // as read when it was found: until it is back from a reset, it has none
  device::TRetryHint RetryHint;
  TSaveStep BeforeWrite;  // none: nothing runs before the write
};

// One station from its identification to its outcome, with the pass's steps and pauses; view
// turns its phases into the pass's words (PassStatusText, PassBar). A failure's text says what
// failed and where the station stands afterwards.
TStationOutcome UpdateStation(device::TDevice& station, const TPassStation& job, TJobView& view);

// The pass's status line when a station's job enters phase, if the phase has one.
std::optional<std::string> PassStatusText(TJobPhase phase, const TPassStation& job);

// The pass's bar for a station's progress in phase: the download (step 0) fills the first
// half, the verification (step 1) the second; the saving's one run, which reads everything
// twice, is taken in halves the same way.
struct TPassBar {
  int Max = 0;
  int Position = 0;
  int Step = 0;
};
TPassBar PassBar(TJobPhase phase, int max, int position);

// A station found by the search, opened on a connection of its own and identified. Members go
// in reverse order: the connection before the station, as the pass has always freed them.
struct TFoundStation {
  std::unique_ptr<device::TDevice> Device;
  std::unique_ptr<usb::THidUsb> Connection;
  std::string Serial;  // as read when it was opened
};

// Makes a connection the search for stations: their vendor and product, no synchronised and no
// dropped input.
void PrepareSearch(usb::THidUsb& search);

// Opens and identifies the station at path with the search's settings. Without a station:
// unopened says why when the search still lists the path; a station that went away meanwhile
// is not counted.
std::optional<TFoundStation> OpenFoundStation(usb::THidUsb& search, const std::string& path,
                                              std::optional<TStationOutcome>& unopened);

// A station that the search lists but that cannot be opened; reason: the back-end's words, the
// refusal in its first line (the outcome's text), the remedy in the lines after (its note).
TStationOutcome NotOpened(const std::string& path, const std::string& reason);

// The pass's failure when no station could be taken: none found, or none that opened.
std::string NoStationText(const std::vector<TStationOutcome>& unopened);
// A station that could not be opened, as the pass tells it: why, and the remedy below.
std::string UnopenedText(const TStationOutcome& outcome);
// The same in the few lines of the wizard's failure page: why, without the path and remedy.
std::string UnopenedShortText(const TStationOutcome& outcome);
// "Es wurden 2 Travonix gefunden."
std::string FoundText(int count);

// Loads the carried firmware into the container, as the pass does before every search.
void LoadCarriedFirmware(container::TStringContainer& carried);
// The data bytes of the Intel HEX lines a container holds: what a bar's rate counts.
double FirmwareDataBytes(const container::TStringContainer& lines);

// A pause of the pass, in slices that a stop cuts short.
void PassPause(uint32_t ms);

// Where the bar stands: the download (step 0) fills the first half, the verification (step 1)
// the second; halves round to the even neighbour.
int ProgressPercent(int position, int max, int step);

}  // namespace tvx::pass
