#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/Device.h"
#include "device/RetryHint.h"

namespace tvx::container {
class TStringContainer;
}

namespace tvx::device {

// HEX text to write or compare: the carried firmware's lines, or a file's bytes read once.
struct TFirmwareSource {
  const container::TStringContainer* Container = nullptr;
  std::string_view Text;
  // Every byte the data records name is meant, 0xFF too: each sector that holds one is erased
  // and each is compared. Else a 0xFF is nothing to write and nothing to compare.
  bool EveryByteMeant = false;
};

// How long the steps wait for a restarting station, in rounds of 10 ms (platform::Sleep, so that
// the program's sleep scale shortens them together with its other pauses).
struct TStepTiming {
  int SettleRounds = 0;        // after a reset into the bootloader, before the station is asked
  int WaitRounds = 1500;       // then at most this long for it to answer from the wanted mode
  bool FollowNotices = false;  // also open it again on the connection's arrival notices
};

// What a front end adds to the steps.
struct TStepHooks {
  // What messages call the station: its serial number as read when it was found, since a
  // station that restarts or vanishes has none for a while (empty: read it now, else the path).
  std::string Name;
  std::function<void()> Round;          // every round of a wait (the wizard hides its bar)
  std::function<void()> Waiting;        // once, when the wait for the bootloader begins
  std::function<bool()> StopRequested;  // asked at the safe points only
  // The failure when the station does not come back in its bootloader.
  std::string NotInBootloader =
      "Die Travonix ist nach dem Neustart nicht mit ihrem Bootloader zurückgekommen.";
  // How the user completes the job later, at the end of the notes on a station's state.
  TRetryHint RetryHint{"Eine erneute Aktualisierung bringt sie auf den neuesten Stand.", {}};
};

// The steps one station goes through, the same on every front end: into its bootloader, write,
// verify, restart and confirm that it is back with the new firmware; or, after a failure or a
// stop, put it back where that is possible and say where it stands. Each step returns false
// with the German message in Error.
class TStationSteps {
 public:
  TStationSteps(TDevice& aDevice, TStepTiming aTiming, TStepHooks aHooks);
  ~TStationSteps();
  TStationSteps(const TStationSteps&) = delete;
  TStationSteps& operator=(const TStationSteps&) = delete;

  // The serial number (else the path) as read before any reset: what messages call the station.
  const std::string& Name() const { return fName; }

  // A station in its application is reset with the clear code and followed until it answers
  // from its bootloader with its whole sector map; one in its bootloader only has its map read
  // again if a lost answer left it incomplete.
  bool EnterBootloader(std::string& Error);
  // Writes the image and finishes the programming.
  bool Download(const TFirmwareSource& Source, std::string& Error);
  // Reads the flash back and compares it with the image.
  bool Verify(const TFirmwareSource& Source, std::string& Error);
  // The last verification read data that differ from the image (not merely no answer).
  bool Differs() const { return fDiffers; }
  // Restarts the station and follows it until it runs its application again; true only when it
  // does so with a valid firmware of Version (any version when none is given).
  bool Restart(std::optional<uint32_t> Version, std::string& Error);
  // After a failure or a stop: puts a station whose flash is unchanged back into its
  // application, keeps an unconfirmed firmware from being started, and returns a note that
  // says where the station stands (empty when it is as it was found).
  std::string LeaveSafely();

  // The station is as it was found: untouched, or back in its application with its flash
  // unchanged.
  bool AsFound() const { return !fDevice.FlashChanged() && (!fMarkDropped || fBack); }

  // True once the front end's stop was seen; it stays true.
  bool StopRequested();

 private:
  // Opens the connection again when it is closed, and identifies the station; false when it
  // could not be opened.
  bool Poll();
  bool Reached(TDeviceMode wanted) const;
  // The station answered its last identification on a connection still open (from mode, when
  // one is given), whatever its map.
  bool Answers() const;
  bool Answers(TDeviceMode mode) const;
  // Polls the station until it answers from wanted, for at most rounds; false when it did not.
  bool Follow(TDeviceMode wanted, int rounds, bool stoppable);
  bool FollowUntil(const std::function<bool()>& reached, int rounds, bool stoppable);
  // After a failed step: identifies the station afresh, polling while it is silent; true once it
  // answers. offBus: also waits while it is not on the bus.
  bool Resync(bool offBus);
  // During a verification, when a read got no usable answer: identifies the station until it
  // answers from its bootloader again, without reading its map; false when it does not, or
  // leaves the bus.
  bool Reidentify();
  // The map again, a few times, while the station stays in its bootloader.
  bool ReadSectorMap(std::string& Error);
  // Builds the image from the map, which is read again first, and walks it, with the front
  // end's stop at the walk's safe points; failure is the message when the walk has none.
  bool Walk(const TFirmwareSource& Source,
            bool (TDevice::*walk)(const TFirmwareImage*, std::string&, const TNamedBytes*),
            const char* failure, std::string& Error);
  // Restarts the station into its application and follows it there; stoppable: a stop ends
  // the wait.
  bool RestartAndFollow(bool stoppable, std::string& Error);
  void AttachNotices();
  void DetachNotices();

  TDevice& fDevice;
  const TStepTiming fTiming;
  const TStepHooks fHooks;
  std::string fName;
  const bool fFoundValid;
  bool fNoticesAttached = false;
  std::atomic<bool> fArrived{false};  // set on the notification thread
  bool fStopped = false;
  bool fGone = false;          // a wait for it ended without it on the bus
  bool fMapConfirmed = false;  // the device's sector list is one that two readings agreed on
  // Where the station stands.
  bool fMarkDropped = false;  // a reset with the clear code was sent and may have been obeyed
  // The station said it was obeyed: it answered that reset, or identified without its mark
  // since.
  bool fMarkGoneKnown = false;
  bool fFinished = false;  // the station took the written firmware as valid
  bool fVerified = false;
  bool fDiffers = false;
  bool fBack = false;  // it runs its application again after our restart
  TDeviceMode fLastSeen = dmUnknown;
};

}  // namespace tvx::device
