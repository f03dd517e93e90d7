/*
 * Runs the commands on one station sector through its TDevice and mirrors the last accepted record
 * into an optional list row. Scan creates a sector and Update fetches its record; the flag
 * queries, Erase and ReadData then work from that stored copy, not from fresh traffic. A confirmed
 * erase goes through Update again, so the flags and the row follow the station. The device is only
 * borrowed and must stay alive while commands are issued.
 */
#include "device/Sector.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "device/Device.h"
#include "device/LittleEndian.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

// Pads to eight digits, so 0x8000 shows as 0x00008000; ten characters and the terminator fit the
// buffer.
std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* YesNo(bool value) {
  return value ? "Ja" : "Nein";
}

// The request head of a read or write: count, a reserved byte, the address.
void PutRequestHead(uint8_t* request, uint8_t count, uint32_t address) {
  // These fields take six bytes: count at 0, zero at 1, address at 2 to 5. Write data therefore
  // starts at offset 6.
  request[0] = count;
  request[1] = 0;
  PutLe32(request + 2, address);
}

}  // namespace

bool TSectorInfo::Decode(std::span<const uint8_t> bytes, TSectorInfo& info) {
  if (bytes.size() != static_cast<size_t>(kSectorInfoSize)) return false;
  info.Index = bytes[0];
  info.Flags = bytes[1];
  info.SectorNumber = GetLe32(bytes.data() + 2);
  info.SectorAdress = GetLe32(bytes.data() + 6);
  info.SectorSize = GetLe32(bytes.data() + 10);
  return true;
}

// Until an Update succeeds the flags are 0, so Erase and ReadData refuse without sending anything.
TSector::TSector(TDevice* aDevice, uint8_t aIndex) : fDevice(aDevice), fIndex(aIndex) {}

TSector::~TSector() {
  fDevice = nullptr;
  fListItem.reset();
}

bool TSector::Valid() const {
  return (fSectorInfo.Flags & sfValid) != 0;
}
bool TSector::Erased() const {
  return (fSectorInfo.Flags & sfErased) != 0;
}
bool TSector::Eraseable() const {
  return (fSectorInfo.Flags & sfEraseable) != 0;
}
bool TSector::Writeable() const {
  return (fSectorInfo.Flags & sfWriteable) != 0;
}
bool TSector::Readable() const {
  return (fSectorInfo.Flags & sfReadable) != 0;
}

std::unique_ptr<TSector> TSector::Scan(TDevice* aDevice, TListView* aListView, uint8_t aIndex,
                                       bool* Answered) {
  auto sector = std::make_unique<TSector>(aDevice, aIndex);
  // The row does not exist yet, so the refresh inside Update does nothing here; that is why
  // UpdateListItem is called again below.
  const bool valid = sector->Update();
  // Reported before the early return, so a caller can tell a missing record from one whose valid
  // flag is clear.
  if (Answered != nullptr) *Answered = sector->fAnswered;
  if (!valid) return nullptr;
  if (aListView != nullptr) {
    sector->fListItem = aListView->AddItem();
    // The row gets a raw pointer. Moving the returned unique_ptr does not move the sector itself,
    // so the pointer holds for the sector's lifetime.
    sector->fListItem->SetData(sector.get());
  }
  sector->UpdateListItem();
  return sector;
}

bool TSector::Update() {
  fAnswered = false;
  std::array<uint8_t, kMaxPayload> answer{};
  uint16_t size = 0;
  if (!fDevice->Transfer(hSectorInfo, &fIndex, 1, answer.data(),
                         static_cast<uint16_t>(answer.size()), &size, kSectorInfoTimeout)) {
    return false;
  }
  // Decoded into a local first: after a failed exchange or a wrong-sized answer, the previous
  // record stays in place and only fAnswered is false.
  TSectorInfo info;
  if (size != kSectorInfoSize || !TSectorInfo::Decode(std::span(answer.data(), size), info)) {
    return false;
  }
  fAnswered = true;
  fSectorInfo = info;
  UpdateListItem();
  return Valid();
}

bool TSector::Erase(std::string& Error) {
  if (!Eraseable()) {
    Error = "Der Sektor " + std::to_string(Number()) + " kann nicht gelöscht werden";
    return false;
  }
  uint8_t answer[kMaxPayload] = {};
  uint16_t size = 0;
  // The station confirms with a single byte that repeats the requested index; another length or
  // value counts as a failed erase.
  if (fDevice->Transfer(hSectorErase, &fIndex, 1, answer, sizeof answer, &size,
                        kSectorEraseTimeout) &&
      size == 1 && answer[0] == fIndex) {
    // The record, with its Erased bit, is read anew.
    return Update();
  }
  Error = "Fehler beim Löschen des Sektors " + std::to_string(Number());
  return false;
}

int TSector::ReadData(void* Buffer, uint32_t Address, int Count) {
  if (!Readable()) return -1;
  // Clamped before narrowing: a Count of 300 cast directly to uint8_t would become 44, and -1
  // would become 255 instead of 0.
  const uint8_t count = static_cast<uint8_t>(std::clamp(Count, 0, kMaxDataChunk));
  uint8_t request[6];
  PutRequestHead(request, count, Address);
  uint8_t answer[kMaxPayload] = {};
  uint16_t size = 0;
  if (!fDevice->Transfer(hReadData, request, sizeof request, answer, sizeof answer, &size,
                         kReadDataTimeout)) {
    return -1;
  }
  // Never more than was asked for, whatever the station sends.
  const int received = std::min<int>({size, count, static_cast<int>(sizeof answer)});
  std::copy_n(answer, received, static_cast<uint8_t*>(Buffer));
  return received;
}

// Sends the full fixed-size request even for a short chunk, with the unused tail left at zero. The
// flags are not consulted here, unlike in ReadData. The result can be smaller than Count, so a
// longer transfer must advance by the returned number.
int TSector::WriteData(const void* Data, uint32_t Address, int Count) {
  const uint8_t count = static_cast<uint8_t>(std::clamp(Count, 0, kMaxDataChunk));
  uint8_t request[kWriteRequestSize] = {};
  PutRequestHead(request, count, Address);
  std::copy_n(static_cast<const uint8_t*>(Data), count, request + 6);
  uint8_t answer[kMaxPayload] = {};
  uint16_t size = 0;
  if (!fDevice->Transfer(hWriteData, request, sizeof request, answer, sizeof answer, &size,
                         kWriteDataTimeout) ||
      size < 2) {
    return -1;
  }
  // A station that claims more than it was sent is not believed.
  return std::min<int>(answer[1], count);
}

// Serves new and existing rows alike: missing sub-items are appended, existing ones are set only
// when their text differs. The order of texts fixes the columns, and the loop bound must match its
// length.
void TSector::UpdateListItem() {
  if (!fListItem) return;
  fListItem->SetCaption(IsEEProm() ? "EEProm" : std::to_string(Number()));
  const std::string texts[] = {Hex8(Adress()),     Hex8(Size()),       YesNo(Erased()),
                               YesNo(Eraseable()), YesNo(Writeable()), YesNo(Readable())};
  for (int i = 0; i < 6; ++i) {
    const std::string& text = texts[i];
    if (i < fListItem->SubItemCount()) {
      if (fListItem->SubItem(i) != text) fListItem->SetSubItem(i, text);
    } else {
      fListItem->AddSubItem(text);
    }
  }
}

}  // namespace tvx::device
