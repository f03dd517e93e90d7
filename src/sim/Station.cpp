/*
 * Acts as the station's firmware: Handle takes one host report and returns an Outcome with the
 * replies, any bus event and what changed in the state. It first collects the faults due for this
 * request, answers identify and reset itself in either mode, and passes other headers to
 * Bootloader or Application, depending on state_.inBootloader. A Context carries the request, the
 * armed faults and the growing Outcome through these handlers. Only afterwards are the
 * reply-changing faults applied, since they need finished replies. Tunnel and CablePassThrough
 * hand messages on to simulated handhelds. Requests change state_ directly, and the Outcome tells
 * the caller which part of it did.
 */
#include "sim/Station.h"

#include <algorithm>
#include <string>

#include "sim/CableHandheld.h"
#include "sim/LittleEndian.h"
#include "sim/Protocol.h"
#include "sim/Records.h"
#include "sim/WirelessHandheld.h"

namespace tvx::sim {

namespace {

// A text as UTF-16LE code units and a zero unit; the station's texts are plain ASCII.
void PutUtf16(Bytes& b, const std::string& text) {
  // "AB" becomes 41 00 42 00 00 00.
  for (const char c : text) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
}

bool AllErased(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

// The length byte counts itself and the header, so 4 payload bytes give a length of 6. A payload
// beyond kMaxPayload is cut without notice, and the rest of the report stays zero.
Bytes MakeReport(uint8_t header, std::span<const uint8_t> payload) {
  Bytes report(proto::kReportSize, 0);
  const size_t n = std::min<size_t>(payload.size(), proto::kMaxPayload);
  report[0] = static_cast<uint8_t>(n + 2);
  report[1] = header;
  std::copy_n(payload.begin(), n, report.begin() + 2);
  return report;
}

struct Station::Context {
  uint8_t header = 0;
  std::span<const uint8_t> payload;
  // A refuse fault fired for this request; handlers read it through Refuse so that its effect is
  // noted.
  bool refuse = false;
  bool refused = false;  // the refusal changed what the station did
  // The most bytes a memory write may store, when a short-write fault fired.
  std::optional<uint32_t> shortWrite;
  bool shortened = false;
  Outcome outcome;
  uint32_t busyMs = 0;  // the station works before it answers

  // Whether to refuse, where refusing makes a difference.
  bool Refuse() {
    // Handlers ask only where a refusal would alter the answer, often as the last operand of a
    // condition. Asking earlier would count the fault as acted on a request that fails anyway.
    // Once set, the mark stays, so asking twice is harmless.
    refused = refused || refuse;
    return refuse;
  }
  void Reply(uint8_t replyHeader, std::span<const uint8_t> data) {
    // The delay is copied here, so busyMs must be raised before the reply it should hold back.
    outcome.replies.push_back({MakeReport(replyHeader, data), busyMs});
  }
  void Status(uint8_t value) {
    // A 0 is already a refusal, so the fault is not asked and not marked as used.
    const uint8_t status = value != 0 && Refuse() ? 0 : value;
    Reply(header, std::span(&status, 1));
  }
  void MemoryChanged(uint32_t from, uint32_t length) {
    // Keeps one range that spans all changes, as offsets into the memory window. 16 bytes at 100
    // and then 1 byte at 200 give offset 100 and length 101, the gap included.
    if (!outcome.memoryFrom) {
      outcome.memoryFrom = from;
      outcome.memoryLength = length;
      return;
    }
    const uint32_t end = std::max(*outcome.memoryFrom + outcome.memoryLength, from + length);
    outcome.memoryFrom = std::min(*outcome.memoryFrom, from);
    outcome.memoryLength = end - *outcome.memoryFrom;
  }
};

Outcome Station::Handle(std::span<const uint8_t> report) {
  Context c;
  // Malformed reports count too, although the fault plan is not asked about them.
  ++exchanges_;
  // A frame whose length byte does not fit the report is no request.
  if (report.size() < 2 || report[0] < 2 || report[0] > report.size()) return {};
  c.header = report[1];
  // A length byte of 3 leaves one payload byte; whatever follows in the report is padding. The
  // check above keeps the subtraction from going below zero.
  c.payload = report.subspan(2, report[0] - 2u);

  std::vector<Fault> fired = faults_.OnRequest(exchanges_, c.header);
  for (const Fault& f : fired) {
    if (f.kind == FaultKind::kRefuse) c.refuse = true;
    if (f.kind == FaultKind::kShortWrite) c.shortWrite = f.value;
    // From here on, the next reset is the one that goes wrong.
    if (f.kind == FaultKind::kNoComeback || f.kind == FaultKind::kComebackAfter) {
      Fault armed = f;
      // Without exchange and header the copy is no longer tied to this request and can wait for
      // the restart.
      armed.exchange.reset();
      armed.header.reset();
      faults_.Add(armed);
    }
    if (f.kind == FaultKind::kVanish) {
      // The station leaves before carrying out the request: no reply, and no change to its state.
      Outcome gone;
      gone.bus = Outcome::Bus::kVanish;
      gone.faultActed = faults_.Acted(f);
      return gone;
    }
  }

  switch (c.header) {
    case proto::kIdentify: {
      Bytes answer;
      answer.push_back(state_.inBootloader ? proto::kModeBootloader : proto::kModeApplication);
      answer.push_back(state_.firmwareValid ? 1 : 0);
      // Mode, validity and both versions take 10 bytes; texts too long for the remaining payload
      // are cut by MakeReport.
      AppendLe(answer, state_.bootloaderVersion, 4);
      AppendLe(answer, state_.firmwareVersion, 4);
      PutUtf16(answer, state_.manufacturer);
      PutUtf16(answer, state_.description);
      c.Reply(c.header, answer);
      break;
    }
    case proto::kReset: {
      // A wrong payload size gets no reply, but the faults below still see the request.
      if (c.payload.size() != 1) break;
      if (c.Refuse()) {
        c.Status(0);
        break;
      }
      // Clearing the code only marks the firmware invalid; the memory contents stay. The reset
      // follows either way.
      if (c.payload[0] == proto::kClearCode && state_.firmwareValid) {
        state_.firmwareValid = false;
        c.outcome.stateChanged = true;
      }
      c.Status(1);
      // Only requests the restart; the mode is not switched here.
      c.outcome.bus = Outcome::Bus::kReset;
      break;
    }
    default:
      if (state_.inBootloader) {
        Bootloader(c);
      } else {
        Application(c);
      }
  }

  for (const Fault& f : fired) {
    // Looked up anew for each fault, because a drop empties the list and would leave an old
    // pointer dangling. A corrupt fault after a drop thus finds nothing to change.
    Bytes* first = c.outcome.replies.empty() ? nullptr : &c.outcome.replies.front().report;
    // A fault acts only where it has something to change.
    bool acted = false;
    switch (f.kind) {
      case FaultKind::kDrop:
        acted = first != nullptr;
        // Only the answers are lost; what the request did to the state remains.
        c.outcome.replies.clear();
        break;
      case FaultKind::kDelay:
        // A delay of 0 changes nothing and does not count as acted.
        acted = first != nullptr && f.value > 0;
        for (auto& reply : c.outcome.replies)
          reply.delayMs += f.value;
        break;
      case FaultKind::kCorrupt:
        // The value is a byte position in the whole report, length and header included; 0x01 there
        // becomes 0xFE.
        acted = first != nullptr && f.value < first->size();
        if (acted) (*first)[f.value] ^= 0xFF;
        break;
      case FaultKind::kWrongLength:
        // The report is zero-filled behind the payload, so a longer length reads zeros.
        if (first != nullptr) {
          // The value is a payload length: 10 is sent as 12. The cap keeps the sum within one
          // report.
          const auto length =
              static_cast<uint8_t>(std::min<uint32_t>(f.value, proto::kMaxPayload) + 2);
          acted = (*first)[0] != length;
          (*first)[0] = length;
        }
        break;
      case FaultKind::kFlipBit:
        // The lower bound is tested first, since the unsigned subtraction would wrap for an
        // address below the base.
        if (f.address >= state_.flashBase && f.address - state_.flashBase < state_.memory.size()) {
          const uint32_t offset = f.address - state_.flashBase;
          // The low three bits of the value choose the bit: 10 gives bit 2, mask 0x04.
          state_.memory[offset] ^= static_cast<uint8_t>(1u << (f.value & 7));
          c.MemoryChanged(offset, 1);
          acted = true;
        }
        break;
      case FaultKind::kRefuse:
        acted = c.refused;
        break;
      case FaultKind::kShortWrite:
        acted = c.shortened;
        break;
      default:
        break;  // the restart faults act when the station restarts
    }
    // Acted is called only for a fault that changed something, so the others remain listed as
    // unfired.
    if (acted && faults_.Acted(f)) c.outcome.faultActed = true;
  }
  // A member of a local is not moved on return by itself; without the move the replies would be
  // copied.
  return std::move(c.outcome);
}

// Requests of the wrong size and unknown headers get no reply; a well-formed request that cannot
// be met is answered with a failure value or no data.
void Station::Bootloader(Context& c) {
  const auto payload = c.payload;
  switch (c.header) {
    case proto::kSectorInfo: {
      if (payload.size() != 1) return;
      const SectorSpec* sector = FindSectorByIndex(state_, payload[0]);
      Bytes record;
      record.push_back(payload[0]);
      if (sector == nullptr || c.Refuse()) {
        record.resize(proto::kSectorInfoSize, 0);  // not valid: the end of the map
      } else {
        uint8_t flags = sector->permissions | proto::kValid;
        // Worked out from the memory at each request, so the flag disappears with the first write
        // that clears a bit.
        if (AllErased(SectorBytes(state_, *sector))) flags |= proto::kErased;
        record.push_back(flags);
        AppendLe(record, sector->number, 4);
        AppendLe(record, sector->address, 4);
        AppendLe(record, sector->size, 4);
      }
      c.Reply(c.header, record);
      return;
    }
    case proto::kSectorErase: {
      if (payload.size() != 1) return;
      const SectorSpec* sector = FindSectorByIndex(state_, payload[0]);
      uint8_t answer = 0;  // no sector has index 0: the host sees a failed erase
      if (sector != nullptr && (sector->permissions & proto::kEraseable) != 0) {
        const std::span<uint8_t> bytes = SectorBytes(state_, *sector);
        std::fill(bytes.begin(), bytes.end(), 0xFF);
        c.MemoryChanged(sector->address - state_.flashBase, sector->size);
        // 65536 bytes at 50 ms per 4 KiB take 800 ms. The product is formed in 64 bits so that it
        // cannot overflow, and before the reply, which takes its delay from busyMs.
        c.busyMs += static_cast<uint32_t>((uint64_t{sector->size} * timing_.eraseMsPer4K) / 4096);
        // A refused erase has still wiped the sector; only the answer is wrong, such as 4 for
        // sector 3.
        answer = c.Refuse() ? static_cast<uint8_t>(payload[0] + 1) : payload[0];
      }
      c.Reply(c.header, std::span(&answer, 1));
      return;
    }
    case proto::kReadMemory: {
      if (payload.size() != 6) return;
      // The count is in byte 0 and the little-endian address in bytes 2 to 5; byte 1 is not looked
      // at.
      const uint8_t count = payload[0];
      const uint32_t address = GetLe(payload, 2, 4);
      const SectorSpec* sector = FindSectorByAddress(state_, address);
      Bytes data;
      // A read must lie within one sector and is never shortened: 8 bytes from offset 4090 of a
      // 4096-byte sector end at 4098, so the answer is empty.
      if (count >= 1 && count <= proto::kMaxMemoryChunk && sector != nullptr &&
          (sector->permissions & proto::kReadable) != 0 &&
          address - sector->address + count <= sector->size) {
        const auto from = state_.memory.begin() + (address - state_.flashBase);
        data.assign(from, from + count);
      }
      c.Reply(c.header, data);
      return;
    }
    case proto::kWriteMemory: {
      if (payload.size() < 6) return;
      const uint8_t count = payload[0];
      const uint32_t address = GetLe(payload, 2, 4);
      const SectorSpec* sector = FindSectorByAddress(state_, address);
      uint8_t written = 0;
      // The payload must hold all the bytes it announces; surplus bytes are ignored. A write
      // across the sector's end stores nothing.
      if (count >= 1 && count <= proto::kMaxMemoryChunk && payload.size() >= 6u + count &&
          sector != nullptr && (sector->permissions & proto::kWriteable) != 0 &&
          address - sector->address + count <= sector->size) {
        // With a limit of 4, a write of 10 bytes stores the first 4 and reports 4; a limit of 10
        // or more changes nothing and the fault has not acted.
        written =
            c.shortWrite ? static_cast<uint8_t>(std::min<uint32_t>(count, *c.shortWrite)) : count;
        c.shortened = written < count;
        const uint32_t offset = address - state_.flashBase;
        const bool flash = sector->index != proto::kEepromIndex;
        for (uint8_t i = 0; i < written; ++i) {
          // Flash bits can only be cleared; the EEPROM takes every byte as it comes.
          uint8_t& cell = state_.memory[offset + i];
          // Writing 0x3C over 0xF0 in flash leaves 0x30, so a sector must be erased to 0xFF before
          // new data reads back unchanged.
          cell = flash ? static_cast<uint8_t>(cell & payload[6u + i]) : payload[6u + i];
        }
        if (written > 0) c.MemoryChanged(offset, written);
        // The EEPROM holds the records that the folder shows by name.
        if (!flash && written > 0) c.outcome.stateChanged = true;
      }
      // The first byte is 1 even when nothing was stored; only the count shows a failure.
      const uint8_t answer[2] = {1, written};
      c.Reply(c.header, answer);
      return;
    }
    case proto::kStartApplication: {
      if (!payload.empty()) return;
      // Invalid firmware is tested first, so a refuse fault is not used up on a start that fails
      // anyway.
      if (state_.firmwareValid && !c.Refuse()) {
        c.Status(1);
        c.outcome.bus = Outcome::Bus::kReset;
      } else {
        c.Status(0);
      }
      return;
    }
    case proto::kFinishProgramming: {
      if (!payload.empty()) return;
      const uint32_t at = proto::kInfoBlockOffset;
      // The size is tested first, so that the version word at at + 4 is not read from beyond the
      // memory.
      const bool valid = state_.memory.size() >= at + 8 &&
                         std::equal(std::begin(proto::kInfoBlockMagic),
                                    std::end(proto::kInfoBlockMagic), state_.memory.begin() + at);
      // On failure the validity flag and the version stay as they were.
      if (valid && !c.Refuse()) {
        state_.firmwareValid = true;
        state_.firmwareVersion = GetLe(state_.memory, at + 4, 4);
        c.outcome.stateChanged = true;
        c.Status(1);
      } else {
        const uint8_t refused = 0;
        c.Reply(c.header, std::span(&refused, 1));
      }
      return;
    }
    default:
      return;  // the bootloader knows nothing else
  }
}

void Station::Application(Context& c) {
  const auto payload = c.payload;
  // A read of an EEPROM record answers its bytes; a write takes exactly the record's size and
  // is not answered.
  auto record = [&](uint32_t offset, size_t size, bool write) {
    if (write) {
      const std::span<uint8_t> bytes = EepromBytes(state_, offset, size);
      // A write of the wrong size is dropped without an answer, so the host learns of it only by
      // reading the record back.
      if (payload.size() != size || bytes.empty()) return;
      std::copy(payload.begin(), payload.end(), bytes.begin());
      // The folder shows the records by name: the whole state is saved.
      c.outcome.stateChanged = true;
      return;
    }
    if (!payload.empty()) return;
    const std::span<const uint8_t> bytes = EepromBytes(state_, offset, size);
    if (!bytes.empty()) c.Reply(c.header, bytes);
  };

  switch (c.header) {
    case proto::kReadSerialNumber:
      return record(proto::kEepromSerialNumber, 4, false);
    case proto::kWriteSerialNumber:
      return record(proto::kEepromSerialNumber, 4, true);
    case proto::kReadSettings:
      return record(proto::kEepromSettings, proto::kSettingsSize, false);
    case proto::kWriteSettings:
      return record(proto::kEepromSettings, proto::kSettingsSize, true);
    case proto::kReadSecurity:
      return record(proto::kEepromSecurity, proto::kSecuritySize, false);
    case proto::kWriteSecurity:
      return record(proto::kEepromSecurity, proto::kSecuritySize, true);
    case proto::kReadDccSettings:
      return record(proto::kEepromDccSettings, proto::kDccSettingsSize, false);
    case proto::kWriteDccSettings:
      return record(proto::kEepromDccSettings, proto::kDccSettingsSize, true);
    case proto::kWirelessModuleVersion:
      // The record is 66 bytes; one frame carries 62 of them, and the station sends what fits.
      if (payload.empty()) c.Reply(c.header, Encode(state_.wirelessModule));
      return;
    case proto::kSetAutoInformFlags:
      // Not answered; UnsolicitedFrame looks at these flags to decide whether the station may
      // speak unasked.
      if (payload.size() == 4) {
        state_.autoInformFlags = GetLe(payload, 0, 4);
        c.outcome.stateChanged = true;
      }
      return;
    case proto::kGetAutoInformFlags: {
      if (!payload.empty()) return;
      Bytes flags;
      AppendLe(flags, state_.autoInformFlags, 4);
      c.Reply(c.header, flags);
      return;
    }
    case proto::kGetSystemState:
      // The answer has its own header, the same one UnsolicitedFrame uses, so the two frames look
      // alike to the host.
      if (payload.empty()) c.Reply(proto::kSystemStateData, Encode(state_.systemState));
      return;
    case proto::kGetRailCom:
      if (payload.empty()) c.Reply(proto::kRailComData, Encode(state_.railCom));
      return;
    case proto::kGetNetworkChildren: {
      if (!payload.empty()) return;
      Bytes children;
      const size_t count =
          std::min<size_t>(state_.wirelessHandhelds.size(), proto::kMaxNetworkChildren);
      // The count goes first, then two bytes per address: three handhelds make 7 bytes. Handhelds
      // beyond the limit are left out.
      children.push_back(static_cast<uint8_t>(count));
      for (size_t i = 0; i < count; ++i)
        AppendLe(children, state_.wirelessHandhelds[i].networkAddress, 2);
      c.Reply(proto::kNetworkChildrenData, children);
      return;
    }
    case proto::kRmBusGetData:
    case proto::kRmBusProgramModule:
      // The feedback bus is not simulated: the station takes the request and says nothing.
      return;
    case proto::kTunnelRequest:
      return Tunnel(c);
    case proto::kCablePassThrough:
      return CablePassThrough(c);
    default:
      return;
  }
}

// A delivered command gives an acknowledgement, a delivery status and, if the handheld answers,
// its response, in this order. An unknown address or a refusal ends after an acknowledgement with
// 0.
void Station::Tunnel(Context& c) {
  const auto payload = c.payload;
  if (payload.size() < 3) return;
  // Low byte first: 34 12 is address 0x1234.
  const uint16_t address = static_cast<uint16_t>(payload[0] | payload[1] << 8);
  const uint8_t command = payload[2];
  const auto handheld =
      std::find_if(state_.wirelessHandhelds.begin(), state_.wirelessHandhelds.end(),
                   [&](const WirelessHandheldState& h) { return h.networkAddress == address; });
  const bool known = handheld != state_.wirelessHandhelds.end();
  const uint8_t ack[4] = {payload[0], payload[1], command,
                          static_cast<uint8_t>(known && !c.Refuse() ? 1 : 0)};
  c.Reply(proto::kTunnelAck, ack);
  if (!known || c.Refuse()) return;

  const std::optional<Bytes> answer =
      WirelessHandheld(*handheld).Handle(command, payload.subspan(3));
  // Set for every delivered command, without asking whether the handheld changed anything.
  c.outcome.stateChanged = true;
  const uint8_t delivered = 1;
  c.Reply(proto::kTunnelStatus, std::span(&delivered, 1));
  if (!answer) return;
  // The address and command are repeated so that the host can match the response to its request.
  Bytes response = {payload[0], payload[1], command};
  response.insert(response.end(), answer->begin(), answer->end());
  c.Reply(proto::kTunnelResponse, response);
}

void Station::CablePassThrough(Context& c) {
  // The low four bits of the first byte give the number of data bytes; with that byte and one
  // more, a first byte of 0xE4 needs a message of 6 bytes.
  const auto message = c.payload;
  CableHandheldState& handheld = state_.cableHandheld;
  // The station checks the message's shape before it puts it on the bus.
  const bool wellFormed = !message.empty() && message.size() == (message[0] & 0x0Fu) + 2u;
  // The second byte is the verdict, 0 for accepted. Later checks overwrite earlier ones: a
  // malformed message to an absent handheld gives 1, and a refuse fault gives 3 whatever came
  // before.
  uint8_t acceptance[2] = {0, 0};
  if (!handheld.present) acceptance[1] = 2;
  if (!wellFormed) acceptance[1] = 1;
  if (c.Refuse()) acceptance[1] = 3;
  // The handheld's answer comes under the same header, so only the order tells the two replies
  // apart.
  c.Reply(c.header, acceptance);
  if (acceptance[1] != 0) return;
  const std::optional<Bytes> answer = CableHandheld(handheld).Handle(message);
  c.outcome.stateChanged = true;
  if (answer) c.Reply(c.header, *answer);
}

// Any flag that is set is enough, whichever it is; the bootloader stays silent. The frame does not
// count as an exchange and passes no faults.
std::optional<Bytes> Station::UnsolicitedFrame() const {
  if (state_.autoInformFlags == 0 || state_.inBootloader) return std::nullopt;
  return MakeReport(proto::kSystemStateData, Encode(state_.systemState));
}

}  // namespace tvx::sim
