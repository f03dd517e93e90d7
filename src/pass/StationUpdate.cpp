#include "pass/StationUpdate.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "container/Container.h"
#include "container/HexReader.h"
#include "device/StationIdentity.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Interrupt.h"
#include "platform/Tick.h"

namespace tvx::pass {

namespace {

constexpr char kFirmwareResource[] = "Firmware";
constexpr uint32_t kPauseAfterSkip = 4000;
constexpr int kSettleIterations = 401;
constexpr int kBootloaderIterations = 1001;
constexpr uint32_t kPauseSliceMs = 10;

constexpr char kBootloaderFailure[] =
    "Fehler beim Starten des Bootloaders! Stecken Sie die Stromversorgung der Travonix ab, "
    "drücken Sie den Taster und stellen Sie bei gedrücktem Taster die Stromversorgung wieder "
    "her! Wiederholen Sie anschließend den Vorgang!";
constexpr char kNotFound[] = "Es wurde(n) keine Travonix gefunden!";
constexpr char kPuttingBack[] = "Die Travonix wird in einen sicheren Zustand gebracht...";
// A step that failed without saying why.
constexpr char kFailedUnknown[] = "Die Aktualisierung der Travonix ist fehlgeschlagen!";

// The station's place in the list, the number of stations and its serial number, in the
// messages that name a station.
std::string StationMessage(const std::string& before, const TPassStation& job,
                           const std::string& after) {
  return before + " (" + std::to_string(job.Position) + "/" + std::to_string(job.Count) +
         ") mit der Seriennummer " + std::to_string(device::SerialNumberOf(job.Serial)) + after;
}

// The pass waits for a restarting station as it always has: a settle of 401 rounds, then at
// most 1001 more.
TJobSettings PassSettings(const TPassStation& job) {
  TJobSettings settings;
  settings.Name = job.Serial;
  settings.Timing.SettleRounds = kSettleIterations;
  settings.Timing.WaitRounds = kBootloaderIterations;
  settings.Timing.FollowNotices = true;
  settings.RetryHint = job.RetryHint;
  settings.NotInBootloader = kBootloaderFailure;
  return settings;
}

// Whether the search still lists the path: a station that could not be opened, not one that
// went away.
bool Listed(usb::TUSB& search, const std::string& path) {
  int index = 0;
  std::string listed;
  while (search.GetDeviceList(index, listed)) {
    if (listed == path) return true;
    ++index;
  }
  return false;
}

}  // namespace

TStationOutcome UpdateStation(device::TDevice& station, const TPassStation& job, TJobView& view) {
  const container::TStringContainer& carried = *job.Carried;
  TStationJob stationJob(station, PassSettings(job), view);
  const auto outcome = [&](TStationOutcome::Kind kind, const std::string& text) {
    return TStationOutcome{kind, stationJob.Name(), text};
  };
  // Every failure says where the station stands afterwards.
  const auto failed = [&](const TJobResult& result) {
    TStationOutcome failure = outcome(TStationOutcome::Kind::kFailed,
                                      result.Error.empty() ? kFailedUnknown : result.Error);
    failure.note = result.Note;
    return failure;
  };

  const device::TDeviceMode mode = station.Mode();
  if (mode == device::dmUnknown) return failed(stationJob.Fail(kBootloaderFailure));
  if (mode != device::dmBootLoader && mode != device::dmProgram) {
    return failed(stationJob.Fail("Die Travonix meldet einen unbekannten Betriebszustand (" +
                                  std::to_string(static_cast<int>(mode)) +
                                  ") und wurde nicht aktualisiert."));
  }
  // A station in its bootloader runs no firmware at all: bringing it back is the update's work,
  // also when its flash holds the carried version (a write whose verification was cut off). A
  // valid newer firmware is not overwritten without the check box: the station is only started.
  const bool newer =
      station.FirmwareValid() && station.FirmwareVersion() > carried.SoftwareVersion();
  const bool due = job.UpdateSameVersion || station.FirmwareVersion() < carried.SoftwareVersion() ||
                   !station.FirmwareValid() || (mode == device::dmBootLoader && !newer);
  if (!due) {
    if (mode == device::dmBootLoader) {
      TJobPlan start;
      start.Kind = TJobPlan::TKind::kStart;
      start.Version = station.FirmwareVersion();
      const TJobResult started = stationJob.Run(start);
      if (!started.Done) return failed(started);
    }
    view.Phase(TJobPhase::kNotNeeded);
    PassPause(kPauseAfterSkip);
    return outcome(
        TStationOutcome::Kind::kNotNeeded,
        "nicht erforderlich (Version " + device::VersionText(station.FirmwareVersion()) + ")");
  }
  TJobPlan update;
  update.Source = {&carried, {}};
  update.BeforeWrite = job.BeforeWrite;
  update.Version = carried.SoftwareVersion();
  const TJobResult updated = stationJob.Run(update);
  if (!updated.Done) return failed(updated);
  return outcome(TStationOutcome::Kind::kUpdated,
                 "aktualisiert auf Version " + device::VersionText(station.FirmwareVersion()));
}

std::optional<std::string> PassStatusText(TJobPhase phase, const TPassStation& job) {
  switch (phase) {
    case TJobPhase::kBootloader:
      return "Starten des Bootloaders...";
    case TJobPhase::kAwaitingBootloader:
      return StationMessage("Aktualisieren der Travonix", job, "");
    case TJobPhase::kSaving:
      return "Sichern der bisherigen Firmware...";
    case TJobPhase::kNotNeeded:
      return StationMessage(
          "Die Aktualisierung der Travonix", job,
          " ist nicht erforderlich bzw. nicht möglich. Die Software ist auf dem neuesten Stand "
          "bzw. neuer als die verfügbare!");
    case TJobPhase::kPuttingBack:
      return kPuttingBack;
    default:
      return std::nullopt;
  }
}

TPassBar PassBar(TJobPhase phase, int max, int position) {
  if (phase == TJobPhase::kSaving) {
    const int half = max / 2;
    const int step = position >= half && half > 0 ? 1 : 0;
    return {half, position - step * half, step};
  }
  return {max, position, phase == TJobPhase::kVerifying ? 1 : 0};
}

void PrepareSearch(usb::THidUsb& search) {
  search.SetVendorID(device::kVendorId);
  search.SetProductID(device::kProductId);
  // Reports that nobody reads stay queued (the default) for the job's own reads, on the
  // transport's threads: none is handed to the user-interface thread.
  search.SetSyncDataReceived(false);
}

std::optional<TFoundStation> OpenFoundStation(usb::THidUsb& search, const std::string& path,
                                              std::optional<TStationOutcome>& unopened) {
  auto connection = std::make_unique<usb::THidUsb>();
  connection->SetProductID(search.ProductID());
  connection->SetSyncDataReceived(search.SyncDataReceived());
  connection->SetVendorID(search.VendorID());
  if (!connection->Open(path)) {
    // Still there, yet closed to us (most often the missing udev rule): said, not skipped.
    if (Listed(search, path)) unopened = NotOpened(path, connection->OpenError());
    return std::nullopt;
  }
  TFoundStation found;
  found.Serial = connection->SerialNumberStr();
  found.Device = std::make_unique<device::TDevice>(connection.get(), nullptr);
  found.Connection = std::move(connection);
  found.Device->Update(false);
  return found;
}

TStationOutcome NotOpened(const std::string& path, const std::string& reason) {
  // The refusal is what a page has room for; the remedy below it goes where there is room.
  const size_t end = reason.find('\n');
  const std::string refusal = reason.substr(0, end);
  const std::string remedy = end == std::string::npos ? "" : reason.substr(end + 1);
  return {TStationOutcome::Kind::kNotOpened, path,
          "lässt sich nicht öffnen: " + (refusal.empty() ? "unbekannter Grund" : refusal), remedy};
}

std::string UnopenedText(const TStationOutcome& outcome) {
  return "Die Travonix an " + outcome.station + " " + outcome.FullText();
}

std::string UnopenedShortText(const TStationOutcome& outcome) {
  return "Die Travonix " + outcome.text;
}

std::string NoStationText(const std::vector<TStationOutcome>& unopened) {
  if (unopened.empty()) return kNotFound;
  std::string text = "Es wurde(n) " + std::to_string(unopened.size()) +
                     " Travonix gefunden, doch keine ließ sich öffnen.";
  for (const TStationOutcome& outcome : unopened)
    text += "\n" + UnopenedText(outcome);
  return text;
}

std::string FoundText(int count) {
  char text[128];
  std::snprintf(text, sizeof text, "Es wurden %d Travonix gefunden.", count);
  return text;
}

void LoadCarriedFirmware(container::TStringContainer& carried) {
  carried.ReloadRes(kFirmwareResource, tvx::firmware::CarriedFirmwareVersion());
}

double FirmwareDataBytes(const container::TStringContainer& lines) {
  container::HexReader reader(container::HexMode::kLenient);
  std::string error;
  for (int i = 0; i < lines.LineCount(); ++i) {
    // The bar counts what can be read; the build itself says what cannot.
    if (!reader.Line(lines.GetLine(i), error)) break;
  }
  const auto summary = reader.Finish(error);
  return summary ? summary->dataBytes : 0;
}

void PassPause(uint32_t ms) {
  for (uint32_t left = ms; left > 0 && !platform::InterruptRequested();
       left -= std::min(left, kPauseSliceMs)) {
    platform::Sleep(std::min(left, kPauseSliceMs));
  }
}

int ProgressPercent(int position, int max, int step) {
  if (max <= 0) return 0;
  const double share =
      100.0 * (static_cast<double>(position) + static_cast<double>(max) * step) / (2.0 * max);
  // Halves go to the even neighbour, as the bar has always rounded.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const int percent = static_cast<int>(std::nearbyint(share));
  std::fesetround(saved);
  return percent;
}

}  // namespace tvx::pass
