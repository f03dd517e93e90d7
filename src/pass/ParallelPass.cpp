#include "pass/ParallelPass.h"

#include <exception>
#include <optional>
#include <thread>

#include "container/Container.h"
#include "platform/Interrupt.h"
#include "platform/SystemError.h"

namespace tvx::pass {

namespace {

// One entry of the search: a station that opened, or the reason why it did not.
struct Entry {
  std::optional<TFoundStation> station;
  std::optional<TStationOutcome> unopened;
  std::optional<TStationOutcome> outcome;
};

// One station's job as the shared view sees it: its index on every call, the pass's words, and
// the bar only when it moves.
class StationRelay final : public TJobView {
 public:
  StationRelay(TStationsView& view, size_t index, const TPassStation& job)
      : fView(view), fIndex(index), fJob(job) {}
  void Phase(TJobPhase phase) override {
    if (Shown(phase)) fView.Phase(fIndex, phase);
    if (const auto text = PassStatusText(phase, fJob)) fView.Status(fIndex, *text);
    if (phase == TJobPhase::kWriting) Show(0);
  }
  void Progress(TJobPhase phase, int max, int position) override {
    const TPassBar bar = PassBar(phase, max, position);
    Show(ProgressPercent(bar.Position, bar.Max, bar.Step));
  }

 private:
  // The phases a board of stations shows; the others only change the status line.
  static bool Shown(TJobPhase phase) {
    return phase != TJobPhase::kAwaitingBootloader && phase != TJobPhase::kPuttingBack &&
           phase != TJobPhase::kReading;
  }
  void Show(int percent) {
    if (percent == fShown) return;
    fShown = percent;
    fView.Progress(fIndex, percent);
  }

  TStationsView& fView;
  const size_t fIndex;
  const TPassStation& fJob;
  int fShown = -1;
};

// Runs work(i) for every index on a thread of its own and returns when all have ended. Whatever
// escapes a station's work is that station's failure, not the program's end.
template <typename Work, typename Failed>
void OnePerThread(size_t count, const Work& work, const Failed& failed) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto run = [&work, &failed, i] {
      try {
        work(i);
      } catch (...) {
        failed(i, platform::ExceptionText(std::current_exception()));
      }
    };
    try {
      threads.emplace_back(run);
    } catch (...) {
      // No thread to be had: this station fails, the ones that have a thread go on.
      failed(i, platform::ExceptionText(std::current_exception()));
    }
  }
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace

TParallelResult RunParallelPass(bool updateSameVersion, const device::TRetryHint& retryHint,
                                TStationsView& view, const TSaveStep& beforeWrite) {
  TParallelResult result;
  container::TStringContainer carried;
  LoadCarriedFirmware(carried);
  view.PassStatus("Suchen der Travonix...");

  usb::THidUsb search;
  PrepareSearch(search);
  std::vector<std::string> paths;
  std::string path;
  for (int index = 0; search.GetDeviceList(index, path); ++index)
    paths.push_back(path);

  // Opening and identifying takes each station a moment of its own: all at once.
  std::vector<Entry> entries(paths.size());
  OnePerThread(
      paths.size(),
      [&](size_t i) {
        PassPause(kPauseBeforeOpen);
        if (platform::InterruptRequested()) return;
        entries[i].station = OpenFoundStation(search, paths[i], entries[i].unopened);
      },
      [&](size_t i, const std::string& what) { entries[i].unopened = NotOpened(paths[i], what); });
  // A station that went away meanwhile is not counted, as in the wizard's pass.
  std::erase_if(entries, [](const Entry& e) { return !e.station && !e.unopened; });

  int opened = 0;
  std::vector<std::string> names;
  std::vector<TStationOutcome> unopened;
  for (const Entry& entry : entries) {
    if (entry.station) {
      ++opened;
      names.push_back(entry.station->Serial.empty() ? entry.station->Device->DeviceName()
                                                    : entry.station->Serial);
    } else {
      names.push_back(entry.unopened->station);
      unopened.push_back(*entry.unopened);
    }
  }
  if (opened == 0) {
    result.NoneFound = unopened.empty();
    result.FailText = NoStationText(unopened);
    result.Outcomes = unopened;
    result.Stopped = platform::InterruptRequested();
    return result;
  }
  view.PassStatus(FoundText(opened));
  view.Found(names, 2 * FirmwareDataBytes(carried));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].unopened) {
      entries[i].outcome = entries[i].unopened;
      view.Outcome(i, *entries[i].outcome);
    }
  }
  PassPause(kPauseAfterCount);

  // The place of each station among those that opened, for the messages "(1/2)".
  std::vector<int> positions(entries.size(), 0);
  for (size_t i = 0, position = 0; i < entries.size(); ++i) {
    if (entries[i].station) positions[i] = static_cast<int>(++position);
  }
  const auto finish = [&](size_t i, TStationOutcome outcome) {
    view.Outcome(i, outcome);
    entries[i].outcome = std::move(outcome);
  };
  OnePerThread(
      entries.size(),
      [&](size_t i) {
        if (!entries[i].station) return;
        TFoundStation& station = *entries[i].station;
        TPassStation job;
        job.Carried = &carried;
        job.UpdateSameVersion = updateSameVersion;
        job.Position = positions[i];
        job.Count = opened;
        job.Serial = station.Serial;
        job.RetryHint = retryHint;
        job.BeforeWrite = beforeWrite;
        StationRelay relay(view, i, job);
        TStationOutcome outcome = UpdateStation(*station.Device, job, relay);
        // Its connection is closed as soon as it is done, not when the last one is.
        entries[i].station.reset();
        finish(i, std::move(outcome));
      },
      [&](size_t i, const std::string& what) {
        entries[i].station.reset();
        finish(i, TStationOutcome{TStationOutcome::Kind::kFailed, names[i],
                                  "Unerwarteter Fehler bei der Aktualisierung: " + what});
      });

  for (const Entry& entry : entries) {
    const TStationOutcome& outcome = *entry.outcome;
    result.Outcomes.push_back(outcome);
    if (outcome.kind == TStationOutcome::Kind::kFailed) {
      if (!result.FailText.empty()) result.FailText += "\n";
      result.FailText += "Travonix " + outcome.station + ": " + outcome.FullText();
    } else if (outcome.kind == TStationOutcome::Kind::kNotOpened) {
      if (!result.FailText.empty()) result.FailText += "\n";
      result.FailText += UnopenedText(outcome);
    }
  }
  result.Stopped = platform::InterruptRequested();
  return result;
}

}  // namespace tvx::pass
