// Faults a simulated station shows on purpose, given on the command line with --sim-fault.
//
//   FAULTS  := ITEM (',' ITEM)*
//   ITEM    := [STATION ':'] KIND ['=' VALUE] ['@' TRIGGER] ['*' TIMES]
//   STATION := decimal 1..64; without it the fault applies to every station
//   KIND    := drop        the answer is not sent
//            | delay=MS    the answer is sent MS milliseconds late
//            | corrupt[=N] byte N of the answer frame is inverted (0 = length byte; default 2,
//                          the first payload byte)
//            | length=N    the answer's payload is cut or zero-filled to N bytes
//            | refuse      the station refuses: status 0, another sector erased, a sector
//                          record not valid, a tunnel or pass-through not accepted
//            | short=N     a memory write writes only N bytes and says so
//            | flip=ADDRESS:BIT  bit BIT (0..7) of the byte at station address ADDRESS is
//                          inverted; without a trigger when the station starts
//            | vanish      the station drops off the bus and stays away; without a trigger at
//                          the first request
//            | nocomeback  after its next reset the station does not come back; with a
//                          trigger, after its next reset from the trigger on
//            | comeback=MS after its next reset the station comes back only after MS ms; with
//                          a trigger, after its next reset from the trigger on
//            | noaccess    the station is on the bus, but the host may not open it (as a user
//                          without the udev rule); takes no trigger
//   VALUE   := decimal or 0x-hex
//   TRIGGER := '#' N       the N-th request the station takes, counted from 1
//            | HEADER      every request with this header (0xHH or decimal), e.g. @0xF8
//            | HEADER '#' N  from the N-th request with this header on, e.g. @0x02#2
//   TIMES   := decimal: how often the fault fires; 0 = every time; default 1
//
// drop, delay, corrupt, length, refuse and short need a trigger. Whitespace around an item is
// ignored. Examples:
//   drop@0xFB*3             the first three memory writes go unanswered, on every station
//   2:delay=1500@#4         station 2 answers its fourth request 1.5 s late
//   flip=0x40008100:3       bit 3 of the byte at 0x40008100 is inverted at start
//   1:refuse@0xFD, 1:comeback=8000   station 1 refuses to finish the programming and,
//                                    after its next reset, comes back 8 s late
#include "sim/Faults.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>

#include "sim/Protocol.h"

namespace tvx::sim {

namespace {

constexpr int kMaxStation = 64;

struct KindInfo {
  std::string_view name;
  FaultKind kind;
  enum { kNone, kOptional, kRequired } value;
  enum { kNeeded, kAtFirstRequest, kAtStart, kWhenGiven, kNever } trigger;
  uint32_t maxValue;  // for kinds with a plain value
};

constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();

// clang-format off
constexpr KindInfo kKinds[] = {
    {"drop",       FaultKind::kDrop,          KindInfo::kNone,     KindInfo::kNeeded,         0},
    {"delay",      FaultKind::kDelay,         KindInfo::kRequired, KindInfo::kNeeded,         kAny},
    {"corrupt",    FaultKind::kCorrupt,       KindInfo::kOptional, KindInfo::kNeeded,
     proto::kReportSize - 1},
    {"length",     FaultKind::kWrongLength,   KindInfo::kRequired, KindInfo::kNeeded,
     proto::kMaxPayload},
    {"refuse",     FaultKind::kRefuse,        KindInfo::kNone,     KindInfo::kNeeded,         0},
    {"short",      FaultKind::kShortWrite,    KindInfo::kRequired, KindInfo::kNeeded,
     proto::kMaxMemoryChunk},
    {"flip",       FaultKind::kFlipBit,       KindInfo::kRequired, KindInfo::kAtStart,        7},
    {"vanish",     FaultKind::kVanish,        KindInfo::kNone,     KindInfo::kAtFirstRequest, 0},
    {"nocomeback", FaultKind::kNoComeback,    KindInfo::kNone,     KindInfo::kWhenGiven,      0},
    {"comeback",   FaultKind::kComebackAfter, KindInfo::kRequired, KindInfo::kWhenGiven,      kAny},
    {"noaccess",   FaultKind::kNoAccess,      KindInfo::kNone,     KindInfo::kNever,          0},
};
// clang-format on

constexpr uint32_t kDefaultCorruptByte = 2;

std::string Hex(uint32_t value, int digits = 1) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back()))
    text.remove_suffix(1);
  return text;
}

bool ParseDecimal(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

// Decimal or 0x-hex; nothing else, not even a sign or a space.
bool ParseNumber(std::string_view text, uint32_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
  }
  return ParseDecimal(text, value);
}

// The text up to the first of stops (or the end), taken off the front of rest.
std::string_view TakeUntil(std::string_view& rest, std::string_view stops) {
  const size_t end = std::min(rest.find_first_of(stops), rest.size());
  const std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end);
  return part;
}

// The "#N" at the end of a trigger, taken off it; empty when there is none.
std::string_view TakeCount(std::string_view& trigger) {
  const size_t hash = trigger.find('#');
  if (hash == std::string_view::npos) return {};
  const std::string_view count = trigger.substr(hash);
  trigger = trigger.substr(0, hash);
  return count;
}

class ItemParser {
 public:
  ItemParser(std::string_view item, std::string& error) : item_(item), error_(error) {}

  std::optional<Fault> Parse() {
    Fault fault;
    std::string_view rest = item_;

    const size_t colon = rest.find(':');
    const size_t firstMark = rest.find_first_of("=@*");
    if (colon != std::string_view::npos && colon < firstMark) {
      uint32_t station = 0;
      const std::string_view text = rest.substr(0, colon);
      if (!ParseDecimal(text, station) || station < 1 || station > kMaxStation)
        return Fail("Station '" + std::string(text) + "' ist keine Zahl von 1 bis " +
                    std::to_string(kMaxStation));
      fault.station = static_cast<int>(station);
      rest.remove_prefix(colon + 1);
    }

    const std::string_view name = TakeUntil(rest, "=@*");
    const auto info = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindInfo& k) { return k.name == name; });
    if (info == std::end(kKinds))
      return Fail("unbekannte Art '" + std::string(name) +
                  "' (drop, delay, corrupt, length, refuse, short, flip, vanish, nocomeback, "
                  "comeback, noaccess)");
    fault.kind = info->kind;
    const std::string kind(name);

    std::optional<std::string_view> value;
    std::optional<std::string_view> trigger;
    std::optional<std::string_view> times;
    if (!rest.empty() && rest.front() == '=') {
      rest.remove_prefix(1);
      value = TakeUntil(rest, "@*");
    }
    if (!rest.empty() && rest.front() == '@') {
      rest.remove_prefix(1);
      trigger = TakeUntil(rest, "*");
    }
    // Anything after the count, such as a trigger behind it, makes the count no number.
    if (!rest.empty()) times = rest.substr(1);

    if (!value && info->value == KindInfo::kRequired) return Fail(kind + " braucht einen Wert");
    if (value && info->value == KindInfo::kNone) return Fail(kind + " nimmt keinen Wert");
    if (value && fault.kind == FaultKind::kFlipBit) {
      const size_t split = value->find(':');
      if (split == std::string_view::npos)
        return Fail("flip braucht ADRESSE:BIT, etwa flip=0x40008100:3");
      if (!ParseNumber(value->substr(0, split), fault.address))
        return Fail("Adresse '" + std::string(value->substr(0, split)) + "' ist keine Zahl");
      const std::string_view bit = value->substr(split + 1);
      if (!ParseNumber(bit, fault.value) || fault.value > info->maxValue)
        return Fail("Bit '" + std::string(bit) + "' ist keine Zahl von 0 bis 7");
    } else if (value) {
      if (!ParseNumber(*value, fault.value))
        return Fail("Wert '" + std::string(*value) + "' ist keine Zahl");
      if (fault.value > info->maxValue)
        return Fail(kind + "=" + std::string(*value) + " ist zu groß (höchstens " +
                    std::to_string(info->maxValue) + ")");
    } else if (fault.kind == FaultKind::kCorrupt) {
      fault.value = kDefaultCorruptByte;
    }

    // Whether the host may open a station is settled before any request.
    if (trigger && info->trigger == KindInfo::kNever) return Fail(kind + " nimmt keinen Auslöser");
    if (trigger) {
      std::string_view header = *trigger;
      const std::string_view number = TakeCount(header);
      uint32_t n = 1;
      if (!number.empty() && (!ParseDecimal(number.substr(1), n) || n == 0))
        return Fail("Auslöser '" + std::string(*trigger) + "': die Nummer der Anfrage zählt ab 1");
      if (header.empty() && !number.empty()) {
        fault.exchange = n;
      } else {
        uint32_t code = 0;
        if (!ParseNumber(header, code) || code > 0xFF)
          return Fail("Auslöser '" + std::string(*trigger) +
                      "' ist weder #N noch ein Header von 0 bis 0xFF");
        fault.header = static_cast<uint8_t>(code);
        fault.skip = n - 1;
      }
    } else if (info->trigger == KindInfo::kNeeded) {
      return Fail(kind + " braucht einen Auslöser: @#N oder @HEADER");
    } else if (info->trigger == KindInfo::kAtFirstRequest) {
      fault.exchange = 1;
    }

    if (times) {
      // A fault without trigger is taken once, so a count would mean nothing.
      if (!trigger) return Fail("*ANZAHL nur mit Auslöser");
      if (!ParseDecimal(*times, fault.times))
        return Fail("Anzahl '" + std::string(*times) + "' ist keine Zahl");
    }
    return fault;
  }

 private:
  std::nullopt_t Fail(const std::string& what) {
    error_ = "--sim-fault '" + std::string(item_) + "': " + what;
    return std::nullopt;
  }

  std::string_view item_;
  std::string& error_;
};

}  // namespace

std::optional<std::vector<Fault>> ParseFaultSpec(std::string_view text, std::string& error) {
  std::string_view rest = text;
  std::vector<Fault> faults;
  while (true) {
    const size_t comma = std::min(rest.find(','), rest.size());
    const std::string_view item = Trim(rest.substr(0, comma));
    if (item.empty()) {
      error = "--sim-fault '" + std::string(text) + "': leerer Eintrag";
      return std::nullopt;
    }
    const std::optional<Fault> fault = ItemParser(item, error).Parse();
    if (!fault) return std::nullopt;
    faults.push_back(*fault);
    if (comma == rest.size()) break;
    rest.remove_prefix(comma + 1);
  }
  return faults;
}

std::string FaultText(const Fault& fault) {
  const auto info = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const KindInfo& k) { return k.kind == fault.kind; });
  std::string text = fault.station != 0 ? std::to_string(fault.station) + ":" : "";
  text += info != std::end(kKinds) ? std::string(info->name) : "?";
  if (fault.kind == FaultKind::kFlipBit) {
    text += "=0x" + Hex(fault.address) + ":" + std::to_string(fault.value);
  } else if (info != std::end(kKinds) && info->value != KindInfo::kNone) {
    text += "=" + std::to_string(fault.value);
  }
  if (fault.exchange) {
    text += "@#" + std::to_string(*fault.exchange);
  } else if (fault.header) {
    text += "@0x" + Hex(*fault.header, 2);
    if (fault.skip > 0) text += "#" + std::to_string(fault.skip + 1);
  }
  if (fault.times != 1 && (fault.exchange || fault.header)) {
    text += "*" + std::to_string(fault.times);
  }
  return text;
}

namespace {
std::atomic<uint64_t> gLastEntry{0};
}  // namespace

void FaultPlan::Add(const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
  const bool ours = std::any_of(given_.begin(), given_.end(), [&](const auto& given) {
    return given.first.entry == fault.entry;
  });
  if (fault.entry == 0 || !ours) {
    faults_.back().entry = ++gLastEntry;
    given_.emplace_back(faults_.back(), false);
  }
}

bool FaultPlan::Acted(const Fault& fault) {
  std::lock_guard lock(mutex_);
  for (auto& [given, acted] : given_) {
    if (given.entry != fault.entry) continue;
    if (acted) return false;
    acted = true;
    return true;
  }
  return false;
}

std::vector<Fault> FaultPlan::Unfired() const {
  std::lock_guard lock(mutex_);
  std::vector<Fault> unfired;
  for (const auto& [fault, acted] : given_) {
    if (!acted) unfired.push_back(fault);
  }
  return unfired;
}

std::vector<Fault> FaultPlan::OnRequest(uint32_t exchange, uint8_t header) {
  std::lock_guard lock(mutex_);
  std::vector<Fault> fired;
  for (auto it = faults_.begin(); it != faults_.end();) {
    const bool fires =
        (it->exchange && *it->exchange == exchange) || (it->header && *it->header == header);
    if (!fires) {
      ++it;
      continue;
    }
    // A header trigger counted from a later request lets the earlier ones pass.
    if (it->skip > 0) {
      --it->skip;
      ++it;
      continue;
    }
    fired.push_back(*it);
    if (it->times != 0 && --it->times == 0) {
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return fired;
}

std::optional<Fault> FaultPlan::TakeUntriggered(FaultKind kind) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.kind == kind && !f.exchange && !f.header;
  });
  if (it == faults_.end()) return std::nullopt;
  const Fault fault = *it;
  faults_.erase(it);
  return fault;
}

bool FaultPlan::Empty() const {
  std::lock_guard lock(mutex_);
  return faults_.empty();
}

}  // namespace tvx::sim
