#include "sim/SimBus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Deadline.h"
#include "platform/DeviceNotifier.h"
#include "platform/Event.h"
#include "platform/SharedLocks.h"
#include "sim/Link.h"
#include "sim/Protocol.h"
#include "sim/StateFiles.h"
#include "sim/StateStore.h"
#include "sim/Station.h"
#include "sim/StationLock.h"

namespace tvx::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kAutoInformInterval{100};
// A report the host's side could not take yet is offered again this soon.
constexpr Ms kRetrySend{1};
constexpr Ms kSaveWhenIdle{20};
// How much sooner than an answer's frame the station's thread wakes, to be on time for it.
constexpr std::chrono::microseconds kWakeEarly{150};
constexpr Ms kSaveAtLeastEvery{250};
// Beside the stations' folders: the faults of this run that have not acted.
constexpr char kUnfiredFile[] = "unfired-faults";

uint32_t MsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<Ms>(until - Clock::now()).count();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool SamePath(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string SerialText(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace

UsbIdentity UsbIdentityOf(const StationState& state) {
  return {state.manufacturer,
          state.inBootloader ? proto::kProductBootloader : proto::kProductApplication,
          SerialText(state.usbSerial)};
}

struct SimBus::Shared {
  TimingProfile timing;
  bool inMemory = false;
  AttachStation attach;
  std::unique_ptr<StateStore> store;
  Clock::time_point start = Clock::now();
  mutable std::mutex mutex;  // imposed delay and store errors
  double imposedMs = 0;
  std::string storeError;
  platform::SharedLocks<int> holds;  // by station number
  // A fault acted for the first time: the list of those that did not changes.
  std::function<void()> faultActed;
  mutable std::mutex unfiredMutex;  // the file of the faults that did not act
};

// The way from a host's pipe to its station, cut when the bus goes: a pipe may outlive it.
struct SimBus::Access {
  std::mutex mutex;
  Slot* slot = nullptr;
};

struct SimBus::Slot {
  struct Scheduled {
    Clock::time_point due;
    Bytes report;
  };

  Slot(int n, StationState s, Shared& sh)
      : number(n),
        path("hid#vid_16d0&pid_0b47#sim-" + std::to_string(n + 1)),
        serial(SerialText(s.usbSerial)),
        state(std::move(s)),
        shared(sh),
        engine(state, sh.timing, faults),
        access(std::make_shared<Access>()) {
    access->slot = this;
  }

  const int number;
  const std::string path;
  const std::string serial;  // as the folder and the host name it
  mutable std::mutex mutex;  // state, engine, presence and the socket
  StationState state;
  FaultPlan faults;
  Shared& shared;
  Station engine;
  bool present = false;
  bool vanished = false;
  bool noAccess = false;       // listed, but the host may not open it
  std::shared_ptr<Link> link;  // while present
  std::optional<Clock::time_point> comeback;
  bool restartAfterReplies = false;
  std::optional<Clock::time_point> detachAt;
  // Changes not yet in the station's folder.
  std::optional<Clock::time_point> dirtySince;
  std::optional<Clock::time_point> flushAt;
  bool dirtyState = false;
  std::optional<uint32_t> dirtyFrom;
  uint32_t dirtyEnd = 0;
  std::deque<Scheduled> outbox;
  Clock::time_point nextUnsolicited;
  platform::Event wake;
  std::atomic<bool> stop{false};
  std::thread thread;
  const std::shared_ptr<Access> access;

  // The station appears on the bus: a fresh cable.
  void PlugLocked(bool notify) {
    if (present) return;
    if (shared.attach) {
      link = shared.attach(number, UsbIdentityOf(state));
    } else {
      link = shared.inMemory ? CreateMemoryLink() : CreateSystemLink();
    }
    if (!link) return;
    present = true;
    comeback.reset();
    nextUnsolicited = Clock::now() + kAutoInformInterval;
    if (notify) {
      platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kArrival, path});
    }
  }

  void UnplugLocked(bool notify) {
    if (!present) return;
    link.reset();
    present = false;
    outbox.clear();
    restartAfterReplies = false;
    detachAt.reset();
    if (notify) {
      platform::DeviceNotifier::Instance().Post({platform::DeviceNotice::Kind::kRemoval, path});
    }
  }

  // The host's report, as hidraw hands it to a device without numbered reports: a leading 0 is
  // the report identifier the kernel strips; anything else goes out as it is.
  void Take(std::span<const uint8_t> received, Clock::time_point now) {
    std::span<const uint8_t> data = received;
    if (!data.empty() && data[0] == 0) data = data.subspan(1);
    Bytes report(proto::kReportSize, 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), report.size()), report.begin());

    const Outcome outcome = engine.Handle(report);
    if (outcome.faultActed && shared.faultActed) shared.faultActed();
    // Taken at the next 1 ms frame, answered at the one after, one report per frame.
    Clock::time_point base = now;
    if (shared.timing.usbFrames) {
      const auto sinceStart = std::chrono::ceil<Ms>(now - shared.start);
      base = shared.start + sinceStart + Ms(1);
    }
    Clock::time_point last = now;
    int frame = 0;
    for (const Reply& reply : outcome.replies) {
      const auto due = base + Ms(reply.delayMs) + Ms(shared.timing.usbFrames ? frame++ : 0);
      last = std::max(last, due);
      outbox.push_back({due, reply.report});
    }
    {
      std::lock_guard lock(shared.mutex);
      shared.imposedMs += std::chrono::duration<double, std::milli>(last - now).count();
    }
    Persist(outcome);
    if (outcome.bus == Outcome::Bus::kVanish) {
      vanished = true;
      UnplugLocked(true);
    } else if (outcome.bus == Outcome::Bus::kReset) {
      restartAfterReplies = true;
    }
  }

  // After its answer has gone out, a restarting station drops off the bus and comes back after
  // the re-enumeration: in its bootloader unless it holds a valid application.
  void Restart(Clock::time_point now) {
    restartAfterReplies = false;
    detachAt.reset();
    UnplugLocked(true);
    state.inBootloader = !state.firmwareValid;
    uint32_t delay = shared.timing.reenumerationMs;
    bool acted = false;
    if (const auto never = faults.TakeUntriggered(FaultKind::kNoComeback)) {
      vanished = true;
      acted = faults.Acted(*never);
    } else if (const auto late = faults.TakeUntriggered(FaultKind::kComebackAfter)) {
      delay = late->value;
      acted = faults.Acted(*late);
    }
    if (acted && shared.faultActed) shared.faultActed();
    Persist(Outcome{{}, Outcome::Bus::kStay, true, std::nullopt, 0});
    Flush();
    if (vanished) return;
    comeback = now + Ms(delay);
    std::lock_guard lock(shared.mutex);
    shared.imposedMs += delay;
  }

  // Changes are collected and written once the station has been idle for a moment (or has been
  // busy for a while): a handheld flashed in thousands of small writes is saved a few times,
  // not thousands.
  void Persist(const Outcome& outcome) {
    if (!shared.store || (!outcome.stateChanged && !outcome.memoryFrom)) return;
    const auto now = Clock::now();
    if (!dirtySince) dirtySince = now;
    dirtyState = dirtyState || outcome.stateChanged;
    if (outcome.memoryFrom) {
      const uint32_t from = *outcome.memoryFrom;
      const uint32_t end = from + outcome.memoryLength;
      dirtyFrom = std::min(dirtyFrom.value_or(from), from);
      dirtyEnd = std::max(dirtyEnd, end);
    }
    flushAt = std::min(now + kSaveWhenIdle, *dirtySince + kSaveAtLeastEvery);
  }

  void Flush() {
    if (const auto pending = TakePending()) Write(state, *pending);
  }

  // The same from the station's thread while it runs: the files are written from a copy, without
  // the lock, as a busy disk may take its time and the host's threads answer meanwhile.
  void FlushAside(std::unique_lock<std::mutex>& lock) {
    const auto pending = TakePending();
    if (!pending) return;
    const StationState copy = state;
    lock.unlock();
    Write(copy, *pending);
    lock.lock();
  }

  struct Pending {
    bool whole;
    std::optional<uint32_t> from;
    uint32_t end;
  };

  // What is to be saved; changes made after this wait for the next save.
  std::optional<Pending> TakePending() {
    flushAt.reset();
    if (!dirtySince) return std::nullopt;
    const Pending pending{dirtyState, dirtyFrom, dirtyEnd};
    dirtySince.reset();
    dirtyState = false;
    dirtyFrom.reset();
    dirtyEnd = 0;
    return pending;
  }

  void Write(const StationState& what, const Pending& pending) {
    std::string error;
    bool ok = true;
    if (pending.whole) {
      ok = shared.store->Save(what, error);
    } else if (pending.from) {
      ok = shared.store->SaveMemory(what, *pending.from, pending.end - *pending.from, error);
    }
    if (!ok) {
      std::lock_guard lock(shared.mutex);
      shared.storeError = error;
    }
  }

  // Sends the answers that are due; when the next one is, if one waits.
  std::optional<Clock::time_point> SendDueLocked() {
    while (present && !outbox.empty()) {
      const auto now = Clock::now();
      if (outbox.front().due > now) return outbox.front().due;
      if (link->Send(outbox.front().report) == Link::SendResult::kFull) {
        outbox.front().due = now + kRetrySend;
        return outbox.front().due;
      }
      outbox.pop_front();
    }
    return std::nullopt;
  }

  // The next request waits on the cable until the answers to this one are out.
  bool TakeRequestLocked() {
    if (!present || !outbox.empty() || restartAfterReplies) return false;
    Bytes buffer;
    Clock::time_point sent = Clock::now();
    if (!link->Receive(buffer, sent)) return false;
    Take(buffer, sent);
    return true;
  }

  // The station's work on the cable, done by whichever host thread writes to it or reads from
  // it: a real station is not held up when the host's processors are busy, so its answers must
  // not wait for its own thread to be scheduled. When the next answer is due, if one waits.
  std::optional<Clock::time_point> Serve() {
    std::optional<Clock::time_point> next;
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      const size_t waiting = outbox.size();
      next = SendDueLocked();
      changed = TakeRequestLocked() || outbox.size() != waiting;
      if (changed) next = SendDueLocked();
    }
    // The station's thread keeps the times of what is left: a detach, a late answer.
    if (changed) wake.Set();
    return next;
  }

  void Run() {
    PrepareStationThread();
    std::unique_lock lock(mutex);
    while (!stop.load()) {
      std::optional<Clock::time_point> next;
      auto consider = [&](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
      if (!outbox.empty()) consider(outbox.front().due);
      if (comeback) consider(*comeback);
      if (detachAt) consider(*detachAt);
      if (flushAt) consider(*flushAt);
      if (present && state.autoInformFlags != 0) consider(nextUnsolicited);
      // Wake a little before an answer is due, and wait out the rest on the clock.
      std::optional<Clock::time_point> until = next;
      const bool answerNext = next && !outbox.empty() && *next == outbox.front().due;
      if (answerNext) until = *next - kWakeEarly;
      // The next request waits on the cable until the answers to this one are out.
      const bool takeRequest = present && outbox.empty() && !restartAfterReplies;
      // A cable pulled meanwhile lives on until this wait, woken by the puller, has ended.
      const std::shared_ptr<Link> cable = link;
      lock.unlock();
      if (cable) {
        cable->Wait(wake, takeRequest, until);
      } else {
        platform::WaitFor(wake, until ? MsUntil(*until) : platform::kInfinite);
      }
      // Only the last moments before the answer are spun; a wait woken earlier looks again.
      if (answerNext && Clock::now() >= *until) {
        while (Clock::now() < *next && !stop.load()) {
        }
      }
      wake.TryConsume();
      lock.lock();
      if (stop.load()) break;

      const auto t = Clock::now();
      if (comeback && t >= *comeback) PlugLocked(true);
      if (flushAt && t >= *flushAt) FlushAside(lock);
      // Requests are taken one at a time, each after the answers to the one before; a host's
      // thread may have taken it meanwhile.
      if (takeRequest) TakeRequestLocked();
      SendDueLocked();
      if (present && outbox.empty() && restartAfterReplies) {
        const auto now2 = Clock::now();
        if (!detachAt) detachAt = now2 + Ms(shared.timing.detachMs);
        if (now2 >= *detachAt) {
          if (link->HostTookAll()) {
            Restart(now2);
          } else {
            detachAt = now2 + kRetrySend;
          }
        }
      }
      if (present && t >= nextUnsolicited) {
        nextUnsolicited = t + kAutoInformInterval;
        if (const auto frame = engine.UnsolicitedFrame()) link->Send(*frame);
      }
    }
  }
};

namespace {

// The host's end of a station's cable: every write and read also does the station's work that
// is due by then, in the host's thread.
class ServedPipe final : public platform::HidPipe {
 public:
  ServedPipe(std::unique_ptr<platform::HidPipe> inner, std::shared_ptr<SimBus::Access> access,
             std::shared_ptr<const void> held)
      : held_(std::move(held)), inner_(std::move(inner)), access_(std::move(access)) {}

  platform::IoResult ReadReport(std::span<uint8_t> buffer, uint32_t timeoutMs,
                                platform::Event& cancel) override {
    const platform::Deadline deadline(timeoutMs);
    for (;;) {
      const auto next = Serve();
      uint32_t wait = deadline.RemainingMs();
      if (next) wait = std::min(wait, MsUntil(*next));
      const platform::IoResult result = inner_->ReadReport(buffer, wait, cancel);
      // Woken for an answer that is due now: it goes out at the next turn.
      if (result.status != platform::IoStatus::kTimedOut || !next || deadline.Expired())
        return result;
    }
  }

  platform::IoResult WriteReport(std::span<const uint8_t> report, uint32_t timeoutMs,
                                 platform::Event& cancel) override {
    const platform::IoResult result = inner_->WriteReport(report, timeoutMs, cancel);
    if (result.status == platform::IoStatus::kOk) Serve();
    return result;
  }

  bool GetCaps(platform::HidCaps& caps) override { return inner_->GetCaps(caps); }
  bool SetNumInputBuffers(uint32_t count) override { return inner_->SetNumInputBuffers(count); }
  bool GetString(platform::HidString which, std::string& text) override {
    return inner_->GetString(which, text);
  }

 private:
  std::optional<Clock::time_point> Serve() {
    std::lock_guard lock(access_->mutex);
    if (access_->slot == nullptr) return std::nullopt;
    return access_->slot->Serve();
  }

  std::shared_ptr<const void> held_;  // first in, last out: after the cable's end
  std::unique_ptr<platform::HidPipe> inner_;
  std::shared_ptr<SimBus::Access> access_;
};

}  // namespace

SimBus::SimBus(const SimOptions& options) : shared_(std::make_unique<Shared>()) {
  shared_->timing = options.timing;
  shared_->inMemory = options.inMemory;
  shared_->attach = options.attach;
}

std::unique_ptr<SimBus> SimBus::Create(const SimOptions& options, std::string& error) {
  std::unique_ptr<SimBus> bus(new SimBus(options));
  std::vector<StationState> states;
  if (options.stateDir) {
    bus->shared_->store = StateStore::Open(*options.stateDir, error);
    if (!bus->shared_->store) return nullptr;
    states = bus->shared_->store->LoadOrCreate(options.stations, error);
    if (states.empty() && options.stations > 0) return nullptr;
  } else {
    for (int i = 0; i < options.stations; ++i)
      states.push_back(DefaultStation(i));
  }
  for (size_t i = 0; i < states.size(); ++i) {
    bus->slots_.push_back(
        std::make_unique<Slot>(static_cast<int>(i), std::move(states[i]), *bus->shared_));
  }
  for (auto& slot : bus->slots_) {
    for (const Fault& fault : options.faults) {
      if (fault.station == 0 || fault.station == slot->number + 1) slot->faults.Add(fault);
    }
    // A bit flipped in flash from the start.
    while (const auto flip = slot->faults.TakeUntriggered(FaultKind::kFlipBit)) {
      const uint32_t at = flip->address - slot->state.flashBase;
      if (flip->address >= slot->state.flashBase && at < slot->state.memory.size()) {
        slot->state.memory[at] ^= static_cast<uint8_t>(1u << (flip->value & 7));
        slot->faults.Acted(*flip);
      }
    }
    while (const auto refused = slot->faults.TakeUntriggered(FaultKind::kNoAccess)) {
      slot->noAccess = true;
      slot->faults.Acted(*refused);
    }
    std::lock_guard lock(slot->mutex);
    slot->PlugLocked(false);
  }
  if (bus->shared_->store) {
    const std::filesystem::path unfired = bus->shared_->store->Dir() / kUnfiredFile;
    if (options.faults.empty()) {
      // What an earlier run left is not this run's.
      std::error_code ignored;
      std::filesystem::remove(unfired, ignored);
    } else {
      const SimBus* const self = bus.get();
      bus->shared_->faultActed = [self] { self->SaveUnfired(); };
      bus->SaveUnfired();
    }
  }
  for (auto& slot : bus->slots_) {
    Slot* s = slot.get();
    s->thread = std::thread([s] { s->Run(); });
  }
  return bus;
}

std::vector<SimBus::UnfiredFault> SimBus::UnfiredFaults() const {
  std::vector<UnfiredFault> unfired;
  for (const auto& slot : slots_) {
    for (const Fault& fault : slot->faults.Unfired())
      unfired.push_back({slot->serial, FaultText(fault)});
  }
  return unfired;
}

void SimBus::SaveUnfired() const {
  std::lock_guard lock(shared_->unfiredMutex);
  std::string text;
  for (const UnfiredFault& unfired : UnfiredFaults())
    text += unfired.station + " " + unfired.fault + "\n";
  std::string error;
  if (!WriteAtomically(shared_->store->Dir() / kUnfiredFile, text, error)) {
    std::lock_guard errorLock(shared_->mutex);
    shared_->storeError = error;
  }
}

SimBus::~SimBus() {
  // Pipes the host still holds no longer reach the stations.
  for (auto& slot : slots_) {
    std::lock_guard lock(slot->access->mutex);
    slot->access->slot = nullptr;
  }
  for (auto& slot : slots_) {
    slot->stop.store(true);
    slot->wake.Set();
    if (slot->thread.joinable()) slot->thread.join();
    std::lock_guard lock(slot->mutex);
    // A restart the station has answered completes even when the program ends before it.
    if (slot->restartAfterReplies) {
      slot->state.inBootloader = !slot->state.firmwareValid;
      slot->Persist(Outcome{{}, Outcome::Bus::kStay, true, std::nullopt, 0});
    }
    slot->Flush();
    slot->UnplugLocked(false);
  }
}

SimBus::Slot& SimBus::At(int station) const {
  return *slots_.at(static_cast<size_t>(station));
}

std::vector<platform::HidInterfaceInfo> SimBus::Enumerate(const platform::TGUID& guid) {
  std::vector<platform::HidInterfaceInfo> result;
  if (!(guid == platform::kHidInterfaceGuid)) return result;
  for (const auto& slot : slots_) {
    std::lock_guard lock(slot->mutex);
    if (slot->present) result.push_back({slot->path, proto::kVendorId, proto::kProductId});
  }
  return result;
}

std::unique_ptr<platform::HidPipe> SimBus::Open(const std::string& path,
                                                platform::PipeAccess /*access*/,
                                                std::string& error) {
  for (const auto& slot : slots_) {
    if (!SamePath(slot->path, path)) continue;
    bool refused = false;
    std::shared_ptr<const void> held = TakeHold(*slot, refused);
    if (refused) {
      error = platform::InUseText();
      return nullptr;
    }
    std::lock_guard lock(slot->mutex);
    if (!slot->present) break;
    // The system's refusal as the real back-end words it, with the device's path for its node.
    if (slot->noAccess) {
      error = platform::NoAccessText(slot->path);
      return nullptr;
    }
    Slot* s = slot.get();
    auto strings = [s](platform::HidString which, std::string& text) {
      std::lock_guard stateLock(s->mutex);
      UsbIdentity identity = UsbIdentityOf(s->state);
      switch (which) {
        case platform::HidString::kManufacturer:
          text = std::move(identity.manufacturer);
          break;
        case platform::HidString::kProduct:
          text = std::move(identity.product);
          break;
        case platform::HidString::kSerialNumber:
          text = std::move(identity.serial);
          break;
      }
      return true;
    };
    // 64-byte reports without identifiers: 65 bytes each way, counting the identifier byte.
    auto pipe = slot->link->OpenHostEnd(platform::HidCaps{65, 65, 0}, strings);
    if (!pipe) {
      error = "Simulierte Station kann nicht geöffnet werden.";
      return nullptr;
    }
    return std::make_unique<ServedPipe>(std::move(pipe), slot->access, std::move(held));
  }
  error = "Gerät nicht gefunden: " + path;
  return nullptr;
}

std::optional<platform::HidHold> SimBus::Hold(const std::string& path, std::string& error) {
  for (const auto& slot : slots_) {
    if (!SamePath(slot->path, path)) continue;
    bool refused = false;
    std::shared_ptr<const void> held = TakeHold(*slot, refused);
    if (refused) {
      error = platform::InUseText();
      return std::nullopt;
    }
    return platform::HidHold(std::move(held));
  }
  // No such station: there is nothing to hold, and opening it says so.
  return platform::HidHold();
}

std::shared_ptr<const void> SimBus::TakeHold(Slot& slot, bool& refused) {
  return shared_->holds.Share(slot.number, [&]() -> std::shared_ptr<const void> {
    if (!shared_->store) return std::make_shared<const int>(slot.number);
    std::filesystem::path folder;
    {
      std::lock_guard lock(slot.mutex);
      folder = shared_->store->StationDir(slot.state);
    }
    FolderLock taken = LockStationFolder(folder);
    refused = taken.status == FolderLock::Status::kHeld;
    if (refused) return nullptr;
    // A folder that cannot be locked (removed meanwhile) keeps the station this program's.
    if (!taken.lock) return std::make_shared<const int>(slot.number);
    return taken.lock;
  });
}

int SimBus::StationCount() const {
  return static_cast<int>(slots_.size());
}

std::string SimBus::Path(int station) const {
  return At(station).path;
}

bool SimBus::Present(int station) const {
  Slot& slot = At(station);
  std::lock_guard lock(slot.mutex);
  return slot.present;
}

void SimBus::WithState(int station, const std::function<void(StationState&)>& fn) {
  Slot& slot = At(station);
  std::lock_guard lock(slot.mutex);
  fn(slot.state);
}

FaultPlan& SimBus::Faults(int station) {
  return At(station).faults;
}

uint32_t SimBus::Exchanges(int station) const {
  Slot& slot = At(station);
  std::lock_guard lock(slot.mutex);
  return slot.engine.Exchanges();
}

void SimBus::Unplug(int station) {
  Slot& slot = At(station);
  {
    std::lock_guard lock(slot.mutex);
    slot.comeback.reset();
    slot.UnplugLocked(true);
  }
  slot.wake.Set();
}

void SimBus::Plug(int station) {
  Slot& slot = At(station);
  {
    std::lock_guard lock(slot.mutex);
    slot.vanished = false;
    slot.PlugLocked(true);
  }
  slot.wake.Set();
}

double SimBus::ImposedDelayMs() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->imposedMs;
}

std::string SimBus::StoreError() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->storeError;
}

}  // namespace tvx::sim
