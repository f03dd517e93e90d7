#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "device/ListView.h"

namespace tvx::device {

class TDevice;

// A sector as the bootloader describes it: 14 bytes, packed, little-endian.
struct TSectorInfo {
  uint8_t Index = 0;
  uint8_t Flags = 0;
  uint32_t SectorNumber = 0;
  uint32_t SectorAdress = 0;
  uint32_t SectorSize = 0;

  // False unless bytes holds exactly one record.
  static bool Decode(std::span<const uint8_t> bytes, TSectorInfo& info);
  bool operator==(const TSectorInfo&) const = default;
};

// One sector of a station in its bootloader: its last record, the commands on it, and its row
// in an optional list view.
class TSector {
 public:
  // No traffic; the record starts empty.
  TSector(TDevice* aDevice, uint8_t aIndex);
  // Frees the sector's row, which removes it from its view.
  ~TSector();
  TSector(const TSector&) = delete;
  TSector& operator=(const TSector&) = delete;

  // Asks the station for the sector's record; nullptr unless it describes a valid sector.
  // Answered (when given) tells whether a record came at all.
  static std::unique_ptr<TSector> Scan(TDevice* aDevice, TListView* aListView, uint8_t aIndex,
                                       bool* Answered = nullptr);

  bool Update();
  // Whether the last Update received a record (valid or not).
  bool Answered() const { return fAnswered; }
  bool Erase(std::string& Error);
  // Up to 54 bytes at Address; the number moved, or -1.
  int ReadData(void* Buffer, uint32_t Address, int Count);
  int WriteData(const void* Data, uint32_t Address, int Count);

  bool IsFlash() const { return fSectorInfo.Index != 255; }
  bool IsEEProm() const { return fSectorInfo.Index == 255; }
  uint32_t Number() const { return fSectorInfo.SectorNumber; }
  uint32_t Adress() const { return fSectorInfo.SectorAdress; }
  uint32_t Size() const { return fSectorInfo.SectorSize; }
  uint8_t Flags() const { return fSectorInfo.Flags; }
  bool Valid() const;
  bool Erased() const;
  bool Eraseable() const;
  bool Writeable() const;
  bool Readable() const;
  uint8_t Index() const { return fIndex; }
  const TSectorInfo& SectorInfo() const { return fSectorInfo; }

  // Erase still pending during a download.
  bool EraseFlag() const { return fEraseFlag; }
  void SetEraseFlag(bool value) { fEraseFlag = value; }

 private:
  void UpdateListItem();

  bool fEraseFlag = false;
  bool fAnswered = false;
  TDevice* fDevice;
  std::unique_ptr<TListItem> fListItem;
  uint8_t fIndex;
  TSectorInfo fSectorInfo;
};

}  // namespace tvx::device
