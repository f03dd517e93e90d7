#include "device/StationSteps.h"

#include "device/StationIdentity.h"
#include "platform/Tick.h"

namespace tvx::device {

namespace {

constexpr uint32_t kRoundMs = 10;
// A station that is awaited is asked every 200 ms: identification is harmless to repeat, and one
// lost answer must not cost the whole wait.
constexpr int kPollRounds = 20;
// Reading the map is harmless to repeat too; a station whose readings do not agree this often
// has a bad link.
constexpr int kMapReadings = 5;

constexpr char kStopped[] = "Der Vorgang wurde abgebrochen.";

}  // namespace

TStationSteps::TStationSteps(TDevice& aDevice, TStepTiming aTiming, TStepHooks aHooks)
    : fDevice(aDevice),
      fTiming(aTiming),
      fHooks(std::move(aHooks)),
      fName(fHooks.Name.empty() ? aDevice.USB()->SerialNumberStr() : fHooks.Name),
      fFoundValid(aDevice.FirmwareValid()),
      fLastSeen(aDevice.Mode()) {
  if (fName.empty()) fName = fDevice.DeviceName();
}

TStationSteps::~TStationSteps() {
  DetachNotices();
  fDevice.RegisterStopCheck(nullptr);
}

bool TStationSteps::StopRequested() {
  if (!fStopped && fHooks.StopRequested && fHooks.StopRequested()) fStopped = true;
  return fStopped;
}

bool TStationSteps::Poll() {
  fMapConfirmed = false;
  usb::TUSB& usb = *fDevice.USB();
  bool identified = false;
  if (!usb.Connected()) {
    // With the notices attached, the connected handler identifies it inside Open.
    identified = usb.Open(fDevice.DeviceName()) && fNoticesAttached;
    if (!usb.Connected()) return false;
  }
  if (!identified) fDevice.Update(false);
  fLastSeen = fDevice.Mode();
  if (fMarkDropped && fLastSeen != dmUnknown && !fDevice.FirmwareValid()) fMarkGoneKnown = true;
  // A connection that answers nothing may still lead to the station's last appearance on the
  // bus: the next poll opens it afresh.
  if (fLastSeen == dmUnknown) usb.Close();
  return true;
}

bool TStationSteps::Reached(TDeviceMode wanted) const {
  // The mode of a connection that closed is what the station was, not what it is.
  if (!Answers(wanted)) return false;
  return wanted != dmBootLoader || fDevice.SectorMapComplete();
}

bool TStationSteps::Answers() const {
  return fDevice.USB()->Connected() && fDevice.Mode() != dmUnknown;
}

bool TStationSteps::Answers(TDeviceMode mode) const {
  return fDevice.USB()->Connected() && fDevice.Mode() == mode;
}

bool TStationSteps::Resync(bool offBus) {
  // Answers to requests that timed out may still be on their way, and what the station said
  // before may be stale. It answers in order: once it answers an identification again, those
  // answers are behind it. A station that left the bus sends none.
  bool onBus = Poll();
  for (int round = 1; round <= fTiming.WaitRounds && !Answers() && (onBus || offBus); ++round) {
    if (fHooks.Round) fHooks.Round();
    platform::Sleep(kRoundMs);
    if (round % kPollRounds == 0) onBus = Poll();
  }
  if (!Answers() && !fDevice.USB()->Connected()) fGone = true;
  return Answers();
}

bool TStationSteps::Follow(TDeviceMode wanted, int rounds, bool stoppable) {
  return FollowUntil([this, wanted] { return Reached(wanted); }, rounds, stoppable);
}

bool TStationSteps::FollowUntil(const std::function<bool()>& reached, int rounds, bool stoppable) {
  for (int round = 1; round <= rounds && !reached(); ++round) {
    if (stoppable && StopRequested()) break;
    if (fHooks.Round) fHooks.Round();
    platform::Sleep(kRoundMs);
    // A station that came back is opened at once, not at the next poll.
    const bool arrived = fArrived.exchange(false) && !fDevice.USB()->Connected();
    if (arrived || round % kPollRounds == 0) Poll();
  }
  const bool done = reached();
  // Whoever waited for it once and in vain does not wait for it again.
  if (!done && !fDevice.USB()->Connected()) fGone = true;
  return done;
}

void TStationSteps::AttachNotices() {
  usb::TUSB& usb = *fDevice.USB();
  // The notice only wakes this station's wait: opening and identifying it there, on the
  // notification thread, would hold up every other station's notices meanwhile.
  fArrived.store(false);
  usb.OnArrival.Set([this](platform::TObject*) { fArrived.store(true); });
  usb.OnConnected.Set([this](platform::TObject* sender) { fDevice.OnConnected(sender); });
  fNoticesAttached = true;
}

void TStationSteps::DetachNotices() {
  if (!fNoticesAttached) return;
  // A handler that is running ends before the slots are empty.
  fDevice.USB()->OnArrival.Clear();
  fDevice.USB()->OnConnected.Clear();
  fNoticesAttached = false;
}

bool TStationSteps::EnterBootloader(std::string& Error) {
  if (fDevice.Mode() == dmBootLoader) return ReadSectorMap(Error);
  if (fDevice.Mode() != dmProgram) {
    Error = "Die Travonix meldet sich weder mit ihrer Anwendung noch mit ihrem Bootloader.";
    return false;
  }
  if (StopRequested()) {
    Error = kStopped;
    return false;
  }
  std::string resetError;
  const bool reset = fDevice.Reset(true, resetError);
  if (!reset && fDevice.LastCommandAnswered()) {
    Error = resetError;  // refused: the station goes on as it is
    return false;
  }
  // Also a reset whose answer was lost, cut or garbled may have been obeyed: the station is
  // followed either way, and only what it shows from now on tells where it is.
  fMarkDropped = true;
  fMarkGoneKnown = reset;
  fLastSeen = dmUnknown;
  fDevice.USB()->Close();
  for (int round = 0; round < fTiming.SettleRounds; ++round) {
    if (fHooks.Round) fHooks.Round();
    platform::Sleep(kRoundMs);
  }
  Poll();
  if (fTiming.FollowNotices) AttachNotices();
  if (fHooks.Waiting) fHooks.Waiting();
  Follow(dmBootLoader, fTiming.WaitRounds, false);
  DetachNotices();
  if (Reached(dmBootLoader)) return ReadSectorMap(Error);
  if (fLastSeen == dmProgram && fDevice.FirmwareValid()) {
    // It still runs its valid application: the reset never reached it.
    fMarkDropped = false;
    Error = resetError.empty() ? fHooks.NotInBootloader : resetError;
    return false;
  }
  Error = fLastSeen == dmBootLoader ? "Die Sektorliste der Travonix konnte nicht gelesen werden; "
                                      "die Verbindung zur Station ist gestört."
                                    : fHooks.NotInBootloader;
  return false;
}

namespace {

std::vector<TSectorInfo> MapOf(const TDevice& device) {
  std::vector<TSectorInfo> map;
  for (int i = 0; i < device.Count(); ++i)
    map.push_back(device.Items(i)->SectorInfo());
  return map;
}

}  // namespace

bool TStationSteps::ReadSectorMap(std::string& Error) {
  // Believed when two readings agree: a lost, refused or garbled record changes one reading,
  // and a map cut short by it would pass for a smaller station.
  if (fMapConfirmed && Reached(dmBootLoader)) return true;
  std::optional<std::vector<TSectorInfo>> previous;
  for (int reading = 0; reading < kMapReadings; ++reading) {
    if (reading > 0) {
      if (Reached(dmBootLoader)) {
        Poll();
      } else {
        Follow(dmBootLoader, kPollRounds, false);
      }
    }
    if (!Reached(dmBootLoader)) continue;
    std::vector<TSectorInfo> map = MapOf(fDevice);
    if (previous == map) {
      fMapConfirmed = true;
      return true;
    }
    previous = std::move(map);
  }
  Error = fDevice.USB()->Connected() && fDevice.Mode() == dmBootLoader
              ? "Die Sektorliste der Travonix konnte nicht gelesen werden; die Verbindung zur "
                "Station ist gestört."
              : "Die Travonix antwortet nicht mehr aus ihrem Bootloader.";
  return false;
}

namespace {

std::optional<TFirmwareImage> BuildImage(TDevice& device, const TFirmwareSource& source,
                                         TNamedBytes* named, std::string& error) {
  if (source.Container != nullptr) return device.BuildFirmware("", source.Container, error, named);
  return device.BuildFirmware(source.Text, error, named);
}

// Ends the stop check of a walk however the walk ends.
class StopCheck {
 public:
  StopCheck(TDevice& device, std::function<bool()> check) : fDevice(device) {
    fDevice.RegisterStopCheck(std::move(check));
  }
  ~StopCheck() { fDevice.RegisterStopCheck(nullptr); }
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;

 private:
  TDevice& fDevice;
};

// The same for the verification's second reading of a chunk.
class ReadAgain {
 public:
  ReadAgain(TDevice& device, std::function<bool()> follow) : fDevice(device) {
    fDevice.RegisterReadAgain(std::move(follow));
  }
  ~ReadAgain() { fDevice.RegisterReadAgain(nullptr); }
  ReadAgain(const ReadAgain&) = delete;
  ReadAgain& operator=(const ReadAgain&) = delete;

 private:
  TDevice& fDevice;
};

}  // namespace

bool TStationSteps::Walk(const TFirmwareSource& Source,
                         bool (TDevice::*walk)(const TFirmwareImage*, std::string&,
                                               const TNamedBytes*),
                         const char* failure, std::string& Error) {
  if (StopRequested()) {
    Error = kStopped;
    return false;
  }
  if (!ReadSectorMap(Error)) return false;
  TNamedBytes named;
  TNamedBytes* const meant = Source.EveryByteMeant ? &named : nullptr;
  const auto image = BuildImage(fDevice, Source, meant, Error);
  if (!image) return false;
  StopCheck stop(fDevice, [this] { return StopRequested(); });
  // A download reads the map anew at its end.
  fMapConfirmed = false;
  if ((fDevice.*walk)(&*image, Error, meant)) return true;
  // A step that fails without a text of its own still says what failed.
  if (Error.empty()) Error = failure;
  return false;
}

bool TStationSteps::Download(const TFirmwareSource& Source, std::string& Error) {
  const bool validBefore = fDevice.FirmwareValid();
  const std::string before = Error;
  fFinished = Walk(Source, &TDevice::DownloadEx,
                   "Die Travonix hat die geschriebene Firmware nicht angenommen!", Error);
  // The finish's answer was lost, late or garbled, not its refusal: the station itself tells
  // whether it took the firmware, and the verification that follows checks every byte of it.
  if (!fFinished && !validBefore &&
      fDevice.LastWalkFailure() == TDevice::TWalkFailure::kFinishUnanswered &&
      (Answers(dmBootLoader) || Resync(false)) && Answers(dmBootLoader) &&
      fDevice.FirmwareValid()) {
    fFinished = true;
    Error = before;
  }
  return fFinished;
}

bool TStationSteps::Reidentify() {
  // Asked every 200 ms, as a station that is awaited; its map is not read again, since the walk
  // goes on with it.
  for (int round = 0; round < fTiming.WaitRounds; ++round) {
    if (!fDevice.USB()->Connected() || StopRequested()) return false;
    if (round % kPollRounds == 0) {
      fDevice.Update(true);
      // From another mode it holds none of the sectors the walk reads.
      if (Answers()) return Answers(dmBootLoader);
    }
    platform::Sleep(kRoundMs);
  }
  return false;
}

bool TStationSteps::Verify(const TFirmwareSource& Source, std::string& Error) {
  // A station that answered before and then left one answer out is followed once; only a
  // difference in the data, or a second answer lost, fails the verification.
  const ReadAgain again(fDevice, [this] { return Reidentify(); });
  fVerified =
      Walk(Source, &TDevice::VerifyEx, "Die Überprüfung der Firmware ist fehlgeschlagen!", Error);
  fDiffers = !fVerified && fDevice.LastWalkFailure() == TDevice::TWalkFailure::kDiffers;
  return fVerified;
}

bool TStationSteps::RestartAndFollow(bool stoppable, std::string& Error) {
  std::string error;
  bool sent = fDevice.Reset(false, error);
  if (!sent && fDevice.LastCommandAnswered()) {
    // Refused: the bootloader is asked once more, with its own command to start the application.
    sent = fDevice.Start(error);
    if (!sent && fDevice.LastCommandAnswered()) {
      Error = error;
      return false;
    }
  }
  fDevice.USB()->Close();
  if (Follow(dmProgram, fTiming.SettleRounds + fTiming.WaitRounds, stoppable)) return true;
  if (stoppable && StopRequested()) {
    Error = kStopped;
  } else if (fDevice.USB()->Connected() && fDevice.Mode() == dmBootLoader) {
    Error = "Die Travonix ist nach dem Neustart in ihrem Bootloader geblieben.";
  } else {
    Error = "Die Travonix ist nach dem Neustart nicht zurückgekommen.";
  }
  return false;
}

bool TStationSteps::Restart(std::optional<uint32_t> Version, std::string& Error) {
  if (!RestartAndFollow(true, Error)) return false;
  if (!fDevice.FirmwareValid()) {
    Error = "Die Travonix meldet nach dem Neustart keine gültige Firmware.";
    return false;
  }
  if (Version && fDevice.FirmwareVersion() != *Version) {
    Error = "Die Travonix meldet sich nach dem Neustart mit der Version " +
            VersionText(fDevice.FirmwareVersion()) + " statt " + VersionText(*Version) + ".";
    return false;
  }
  fBack = true;
  return true;
}

std::string TStationSteps::LeaveSafely() {
  if (fBack) return {};
  // A station that is left unfinished: and how the user completes it.
  const auto hinted = [](std::string state, const std::string& hint) {
    if (!hint.empty()) state += " " + hint;
    return state;
  };
  const auto unfinished = [&](std::string state) {
    return hinted(std::move(state), fHooks.RetryHint.Again);
  };
  // It may start a firmware that was written but never checked, and then report the version
  // that a plain retry takes for up to date.
  const auto unchecked = [&](std::string state) {
    return hinted(std::move(state), fHooks.RetryHint.ForUnchecked());
  };
  if (fDevice.FlashChanged()) {
    if (fFinished && fVerified) {
      if (fStopped) {
        return "Die neue Firmware ist geschrieben und geprüft; die Travonix startet mit ihr neu.";
      }
      return unfinished(
          "Die neue Firmware ist geschrieben und geprüft, doch die Travonix hat sich nicht mit "
          "ihr zurückgemeldet.");
    }
    const std::string unconfirmed = "ihre Firmware ist als gültig markiert, aber nicht geprüft.";
    const std::string incomplete = "ihre Firmware ist nicht vollständig geschrieben und geprüft.";
    if (!Resync(false)) {
      return fFinished ? unchecked("Die Travonix antwortet nicht mehr; " + unconfirmed)
                       : unfinished("Die Travonix antwortet nicht mehr; " + incomplete);
    }
    if (Answers(dmBootLoader) && fDevice.FirmwareValid()) {
      // A firmware that was not confirmed must not start: the station drops its mark and
      // restarts into its bootloader, and only what it shows afterwards tells that it did.
      std::string error;
      if (fDevice.Reset(true, error) || !fDevice.LastCommandAnswered()) {
        fDevice.USB()->Close();
        if (!FollowUntil([this] { return Answers(); }, fTiming.SettleRounds + fTiming.WaitRounds,
                         false)) {
          return unfinished("Die Travonix ist nach dem Neustart nicht zurückgekommen; " +
                            incomplete);
        }
      }
    }
    if (Answers(dmProgram)) {
      return unchecked("Die Travonix läuft mit einer Firmware, die nicht geprüft ist.");
    }
    if (fDevice.FirmwareValid()) return unchecked("Die Travonix ist im Bootloader; " + unconfirmed);
    return unfinished("Die Travonix ist im Bootloader ohne gültige Firmware.");
  }
  if (!fMarkDropped) return {};
  if (!fFoundValid) {
    // Its firmware was not valid before either: it is not made so now.
    return unfinished(
        "Die Travonix ist im Bootloader; ihre Firmware war schon vorher nicht gültig.");
  }

  // Nothing was written: the station takes its own firmware as valid again and starts it. That
  // needs no sector map, only a station that answers from its bootloader.
  if (!Reached(dmBootLoader)) Resync(!fGone);
  if (Answers(dmProgram) && fDevice.FirmwareValid()) {
    fBack = true;
    return "Die Travonix läuft wieder mit ihrer bisherigen Firmware " +
           VersionText(fDevice.FirmwareVersion()) + ".";
  }
  if (!Answers(dmBootLoader)) {
    // Gone: that its mark is gone, only the station can have said.
    return unfinished(fMarkGoneKnown
                          ? "Die Travonix antwortet nicht mehr; ihre Firmware ist unverändert, "
                            "aber nicht als gültig markiert."
                          : "Die Travonix antwortet nicht mehr; ihre Firmware ist unverändert, "
                            "aber vielleicht nicht als gültig markiert.");
  }
  std::string error;
  if (!fDevice.FinishProgram(error)) {
    const std::string refused = unfinished(
        "Die Travonix hat ihre unveränderte Firmware nicht wieder als gültig angenommen und "
        "bleibt im Bootloader.");
    if (fDevice.LastCommandAnswered()) return refused;
    // A late or garbled answer says nothing: the station itself tells whether it took it.
    if (!Resync(false)) {
      return unfinished(
          "Die Travonix antwortet nicht mehr; ihre Firmware ist unverändert, aber vielleicht "
          "nicht als gültig markiert.");
    }
    if (!Answers(dmBootLoader) || !fDevice.FirmwareValid()) return refused;
  }
  if (!RestartAndFollow(false, error)) {
    return unfinished(
        "Die Firmware der Travonix ist unverändert und wieder als gültig markiert, doch: " + error);
  }
  fBack = true;
  return "Die Travonix läuft wieder mit ihrer bisherigen Firmware " +
         VersionText(fDevice.FirmwareVersion()) + ".";
}

}  // namespace tvx::device
