#include "app/UpdateThread.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include "container/Container.h"
#include "device/Device.h"
#include "device/StationSteps.h"
#include "firmware/CarriedFirmware.h"
#include "platform/Interrupt.h"
#include "platform/Synchronize.h"
#include "platform/SystemError.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"
#include "usb/HidUsb.h"

namespace tvx::app {

namespace {

constexpr char kFirmwareResource[] = "Firmware";
constexpr uint32_t kPauseBeforeOpen = 100;
constexpr uint32_t kPauseAfterCount = 500;
constexpr uint32_t kPauseAfterSkip = 4000;
constexpr int kSettleIterations = 401;
constexpr int kBootloaderIterations = 1001;
constexpr uint32_t kIterationMs = 10;

constexpr char kBootloaderFailure[] =
    "Fehler beim Starten des Bootloaders! Stecken Sie die Stromversorgung der Travonix ab, "
    "drücken Sie den Taster und stellen Sie bei gedrücktem Taster die Stromversorgung wieder "
    "her! Wiederholen Sie anschließend den Vorgang!";

// The station's place in the list, the number of stations and its serial number, in the
// messages that name a station.
std::string StationMessage(const std::string& before, int position, int count, int serial,
                           const std::string& after) {
  return before + " (" + std::to_string(position) + "/" + std::to_string(count) +
         ") mit der Seriennummer " + std::to_string(serial) + after;
}

constexpr char kNotFound[] = "Es wurde(n) keine Travonix gefunden!";
constexpr char kStopped[] = "Die Aktualisierung wurde abgebrochen.";

// The pass waits for a restarting station as it always has: a settle of 401 rounds, then at
// most 1001 more.
device::TStepTiming PassTiming() {
  device::TStepTiming timing;
  timing.SettleRounds = kSettleIterations;
  timing.WaitRounds = kBootloaderIterations;
  timing.FollowNotices = true;
  return timing;
}

// The failure of a station that could not be opened, as the pass tells it.
std::string UnopenedText(const TStationOutcome& outcome) {
  return "Die Travonix an " + outcome.station + " " + outcome.text;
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

int SerialNumberOf(const std::string& text) {
  if (text.empty() || text.size() > 8) return 0;
  uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  // Eight digits with the top bit set read as a negative number.
  return static_cast<int>(static_cast<int32_t>(value));
}

void TUpdateThread::Run(TUpdateForm& aMainForm) {
  // The constructor has already counted the pass here, so AnyRunning cannot miss one whose thread
  // has yet to begin.
  StartFreeOnTerminate(std::make_unique<TUpdateThread>(aMainForm));
}

namespace {
// Passes free themselves when they end, possibly while the program exits: never destroyed.
struct RunningPasses {
  std::mutex mutex;
  // Signalled whenever a pass object is destroyed; the mutex guards count.
  std::condition_variable changed;
  int count = 0;
};
RunningPasses& Running() {
  static auto* running = new RunningPasses;
  return *running;
}
}  // namespace

TUpdateThread::TUpdateThread(TUpdateForm& aMainForm) : TThread(true), fMainForm(aMainForm) {
  std::lock_guard lock(Running().mutex);
  ++Running().count;
}

TUpdateThread::~TUpdateThread() {
  std::lock_guard lock(Running().mutex);
  --Running().count;
  Running().changed.notify_all();
}

bool TUpdateThread::AnyRunning() {
  std::lock_guard lock(Running().mutex);
  return Running().count > 0;
}

void TUpdateThread::WaitUntilNoneRunning() {
  std::unique_lock lock(Running().mutex);
  // The predicate returns at once when nothing runs and sends a spurious wake-up back to waiting.
  Running().changed.wait(lock, [] { return Running().count == 0; });
}

void TUpdateThread::SetProgress(platform::TObject* /*Sender*/, int Max, int Position) {
  // Stored before the comparison because UpdateProgress works out the percentage again from these
  // members.
  fMaxProgress = Max;
  fPosition = Position;
  // Called before every chunk: the user-interface thread is asked only when the bar would
  // change, not thousands of times for the same position.
  const int percent = ProgressPercent(fPosition, fMaxProgress, fStep);
  // With Max 1000 in step 0, position 500 gives 25 and 501 gives 25.05, rounded to 25 again, so
  // the second call ends here. In step 1 position 500 gives 75.
  if (percent == fShownPercent) return;
  fShownPercent = percent;
  Synchronize([this] { UpdateProgress(); });
}

void TUpdateThread::SetUpdateMessage(const std::string& text) {
  fUpdateMessage = text;
  Synchronize([this] { ShowUpdateMessage(); });
}

void TUpdateThread::ShowUpdateMessage() {
  fMainForm.SetUpdateInfo(fUpdateMessage);
  fMainForm.Repaint();
}

void TUpdateThread::ShowProgress() {
  fMainForm.SetProgressRange(0, 100);
  fMainForm.SetProgressPosition(0);
  fMainForm.SetProgressVisible(true);
  fStep = 0;
  // Matches the position just set, so chunks that still round to 0 do not trouble the form.
  fShownPercent = 0;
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

void TUpdateThread::UpdateProgress() {
  fMainForm.SetProgressPosition(ProgressPercent(fPosition, fMaxProgress, fStep));
  fMainForm.Repaint();
}

void TUpdateThread::HideProgress() {
  fMainForm.SetProgressVisible(false);
}

void TUpdateThread::ShowSuccess() {
  fMainForm.ShowPage(TPage::Success);
  fMainForm.SetButtonEnabled(TButton::Cancel, true);
  fMainForm.SetButtonEnabled(TButton::Next, true);
  fMainForm.SetButtonVisible(TButton::Cancel, false);
  fMainForm.SetButtonVisible(TButton::Next, false);
  fMainForm.SetButtonVisible(TButton::Close, true);
  fMainForm.SetButtonDefault(TButton::Close, true);
  // Focus comes after Close has been made visible, since a hidden control normally cannot take it.
  fMainForm.FocusButton(TButton::Close);
  fMainForm.SetButtonVisible(TButton::ReStart, true);
  fMainForm.Repaint();
}

void TUpdateThread::ShowFail() {
  fMainForm.ShowPage(TPage::Fail);
  if (!fErrorMessage.empty()) fMainForm.SetFailText(fErrorMessage);
  fMainForm.SetButtonEnabled(TButton::Cancel, true);
  fMainForm.SetButtonEnabled(TButton::Next, true);
  fMainForm.SetButtonVisible(TButton::Cancel, true);
  fMainForm.SetButtonVisible(TButton::Close, false);
  fMainForm.SetButtonVisible(TButton::Next, false);
  fMainForm.SetButtonVisible(TButton::ReStart, true);
  fMainForm.SetButtonDefault(TButton::ReStart, true);
  fMainForm.FocusButton(TButton::ReStart);
  fMainForm.Repaint();
}

void TUpdateThread::Execute() {
  SetPriority(platform::TThreadPriority::tpLower);
  const platform::TimerResolution fineTimer;
  try {
    Pass();
  } catch (...) {
    // Whatever goes wrong, the pass ends on the failure page with a German text.
    if (fErrorMessage.empty()) {
      // Reached only when no station has failed before the exception; an earlier failure keeps its
      // own text.
      fErrorMessage = "Unerwarteter Fehler bei der Aktualisierung: " +
                      platform::ExceptionText(std::current_exception());
    }
  }
  // Each station's connection first, then the station.
  for (size_t i = 0; i < fDeviceList.size(); ++i) {
    fConnections[i].reset();
    fDeviceList[i].reset();
  }
  // Both lists are emptied before a result page offers ReStart, so a following pass does not meet
  // connections still held by this one.
  fDeviceList.clear();
  fConnections.clear();
  try {
    if (fErrorMessage.empty()) {
      Synchronize([this] { ShowSuccess(); });
    } else {
      Synchronize([this] { ShowFail(); });
    }
  } catch (...) {
    // The form could not be told; nothing else is left to do on this thread.
  }
}

void TUpdateThread::Pass() {
  container::TStringContainer& carried = fMainForm.FW_Travonix();
  carried.ReloadRes(kFirmwareResource, tvx::firmware::CarriedFirmwareVersion());
  SetUpdateMessage("Suchen der Travonix...");

  usb::THidUsb& search = fMainForm.SearchUSB();
  int index = 0;
  std::string path;
  while (search.GetDeviceList(index, path) && !Interrupted()) {
    Pause(kPauseBeforeOpen);
    auto connection = std::make_unique<usb::THidUsb>();
    connection->SetDropReceivedPackages(search.DropReceivedPackages());
    connection->SetProductID(search.ProductID());
    connection->SetSyncDataReceived(search.SyncDataReceived());
    connection->SetVendorID(search.VendorID());
    if (connection->Open(path)) {
      fSerials.push_back(connection->SerialNumberStr());
      fDeviceList.push_back(std::make_unique<device::TDevice>(connection.get(), nullptr));
      fConnections.push_back(std::move(connection));
      fDeviceList.back()->Update(false);
    } else if (Listed(search, path)) {
      // Still there, yet closed to us (most often the missing udev rule): said, not skipped.
      fUnopened.push_back(
          {TStationOutcome::Kind::kNotOpened, path,
           "lässt sich nicht öffnen: " +
               (connection->OpenError().empty() ? "unbekannter Grund" : connection->OpenError())});
    }
    ++index;
  }

  if (fDeviceList.empty()) {
    if (fUnopened.empty()) {
      fErrorMessage = kNotFound;
    } else {
      fErrorMessage = "Es wurde(n) " + std::to_string(fUnopened.size()) +
                      " Travonix gefunden, doch keine ließ sich öffnen.";
      for (const TStationOutcome& outcome : fUnopened)
        fErrorMessage += "\n" + UnopenedText(outcome);
    }
    ReportUnopened();
    return;
  }
  const int count = static_cast<int>(fDeviceList.size());
  char found[128];
  std::snprintf(found, sizeof found, "Es wurden %d Travonix gefunden.", count);
  SetUpdateMessage(found);
  Pause(kPauseAfterCount);

  for (int i = 0; i < count && !Interrupted(); ++i) {
    if (!fErrorMessage.empty() && !fMainForm.ContinueAfterFailure()) break;
    UpdateStation(i);
  }
  if (Interrupted() && fErrorMessage.empty()) fErrorMessage = kStopped;
  ReportUnopened();
}

void TUpdateThread::UpdateStation(int position) {
  device::TDevice& station = *fDeviceList[static_cast<size_t>(position)];
  container::TStringContainer& carried = fMainForm.FW_Travonix();
  const int count = static_cast<int>(fDeviceList.size());
  device::TStepHooks hooks;
  hooks.Round = [this] { Synchronize([this] { HideProgress(); }); };
  hooks.StopRequested = [] { return platform::InterruptRequested(); };
  hooks.NotInBootloader = kBootloaderFailure;
  hooks.RetryHint = fMainForm.RetryHint();
  // The station's serial number as read when it was found: until it is back from a reset, it
  // has none.
  const std::string serial = fSerials[static_cast<size_t>(position)];
  hooks.Name = serial;
  hooks.Waiting = [this, position, count, serial] {
    SetUpdateMessage(StationMessage("Aktualisieren der Travonix", position + 1, count,
                                    SerialNumberOf(serial), ""));
  };
  device::TStationSteps steps(station, PassTiming(), std::move(hooks));
  const auto done = [&](TStationOutcome::Kind kind, const std::string& text) {
    TStationOutcome outcome{kind, steps.Name(), text};
    Synchronize([this, &outcome] { fMainForm.ShowStationOutcome(outcome); });
  };
  // Every failure names the station and says where it stands afterwards.
  const auto fail = [&](const std::string& what) {
    const std::string note = steps.LeaveSafely();
    const std::string text = what + (note.empty() ? "" : "\n" + note);
    if (fErrorMessage.empty()) fErrorMessage = "Travonix " + steps.Name() + ": " + text;
    done(TStationOutcome::Kind::kFailed, text);
  };

  const device::TDeviceMode mode = station.Mode();
  if (mode == device::dmUnknown) return fail(kBootloaderFailure);
  if (mode != device::dmBootLoader && mode != device::dmProgram) {
    return fail("Die Travonix meldet einen unbekannten Betriebszustand (" +
                std::to_string(static_cast<int>(mode)) + ") und wurde nicht aktualisiert.");
  }
  // A station in its bootloader runs no firmware at all: bringing it back is the update's work,
  // also when its flash holds the carried version (a write whose verification was cut off).
  const bool due = fMainForm.UpdateSameVersion() ||
                   station.FirmwareVersion() < carried.SoftwareVersion() ||
                   !station.FirmwareValid() || mode == device::dmBootLoader;
  if (!due) {
    SetUpdateMessage(StationMessage(
        "Die Aktualisierung der Travonix", position + 1, count, SerialNumberOf(serial),
        " ist nicht erforderlich bzw. nicht möglich. Die Software ist auf dem neuesten Stand "
        "bzw. neuer als die verfügbare!"));
    Pause(kPauseAfterSkip);
    done(TStationOutcome::Kind::kNotNeeded,
         "nicht erforderlich (Version " + device::VersionText(station.FirmwareVersion()) + ")");
    return;
  }
  SetUpdateMessage("Starten des Bootloaders...");
  std::string error;
  if (!steps.EnterBootloader(error)) return fail(error);

  station.RegisterEvents(
      [this](platform::TObject* sender, int max, int at) { SetProgress(sender, max, at); });
  Synchronize([this] { ShowProgress(); });
  const device::TFirmwareSource source{&carried, {}};
  bool written = steps.Download(source, error);
  if (written) {
    ++fStep;
    written = steps.Verify(source, error);
  }
  Synchronize([this] { HideProgress(); });
  station.RegisterEvents(nullptr);
  if (!written) return fail(error);
  if (!steps.Restart(carried.SoftwareVersion(), error)) return fail(error);
  done(TStationOutcome::Kind::kUpdated,
       "aktualisiert auf Version " + device::VersionText(station.FirmwareVersion()));
}

void TUpdateThread::ReportUnopened() {
  for (const TStationOutcome& outcome : fUnopened) {
    if (fErrorMessage.empty()) fErrorMessage = UnopenedText(outcome);
    Synchronize([this, &outcome] { fMainForm.ShowStationOutcome(outcome); });
  }
}

void TUpdateThread::Pause(uint32_t ms) {
  // In slices, so that a stop does not wait for a whole pause.
  for (uint32_t left = ms; left > 0 && !Interrupted(); left -= std::min(left, kIterationMs)) {
    platform::Sleep(std::min(left, kIterationMs));
  }
}

bool TUpdateThread::Interrupted() {
  // The same request feeds the StopRequested hook of a station's steps and cuts PassPause short,
  // so one stop reaches search, pauses and update alike.
  return platform::InterruptRequested();
}

}  // namespace tvx::app
