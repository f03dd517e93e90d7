#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pass/StationUpdate.h"
#include "pass/UpdateForm.h"
#include "platform/Component.h"
#include "platform/Thread.h"

namespace tvx::device {
class TDevice;
}
namespace tvx::usb {
class THidUsb;
}

namespace tvx::pass {

// One update pass over every connected station, on a thread of its own. It reaches its form
// only through TUpdateForm, and changes it only on the user-interface thread.
class TUpdateThread : public platform::TThread {
 public:
  // Starts a pass on a thread that frees itself when the pass has ended.
  static void Run(TUpdateForm& aMainForm);
  // Returns once no pass thread exists any more: the program ends only after the last one.
  static void WaitUntilNoneRunning();
  static bool AnyRunning();

  explicit TUpdateThread(TUpdateForm& aMainForm);
  ~TUpdateThread() override;

  // The progress handler registered on a station while it is written and verified.
  void SetProgress(platform::TObject* Sender, int Max, int Position);

 protected:
  void Execute() override;

 private:
  class StationView;
  void Pass();
  void SetUpdateMessage(const std::string& text);
  void ShowUpdateMessage();
  void ShowProgress();
  void UpdateProgress();
  void HideProgress();
  void ShowSuccess();
  void ShowFail();
  // One station, from its identification to its outcome.
  void UpdateStation(int position);
  // The stations that were seen but could not be opened, as failures.
  void ReportUnopened();
  // A pause of the pass that a stop cuts short.
  void Pause(uint32_t ms);
  static bool Interrupted();

  int fPosition = 0;
  int fStep = 0;
  int fMaxProgress = 0;
  int fShownPercent = -1;  // where the bar stands now
  TUpdateForm& fMainForm;
  std::string fErrorMessage;
  // The first failure with the station's name and where it stands; empty when fErrorMessage
  // says it all.
  std::string fErrorDetail;
  std::string fUpdateMessage;
  std::vector<std::unique_ptr<device::TDevice>> fDeviceList;
  // The connection of each station, in the same order; declared after the devices, so that they
  // go first.
  std::vector<std::unique_ptr<usb::THidUsb>> fConnections;
  std::vector<TStationOutcome> fUnopened;
  std::vector<std::string> fSerials;  // of each station, as read when it was opened
};

}  // namespace tvx::pass
