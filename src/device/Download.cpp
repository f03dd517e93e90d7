// Writing a firmware image into a station in its bootloader, and reading it back.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "container/Container.h"
#include "device/Device.h"
#include "device/ProgressRun.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The first position from position on that needs the walk, as nothing tells.
template <typename Nothing>
uint32_t Past(uint32_t position, uint32_t size, Nothing nothing) {
  while (position < size && nothing(position))
    ++position;
  return position;
}

// The start of the chunk for position: aligned down to a multiple of 4. It never goes back to
// where the last chunk started: a station that moves fewer than 4 bytes would otherwise be asked
// for the same chunk forever.
uint32_t Aligned(uint32_t position, std::optional<uint32_t> lastStart) {
  const uint32_t aligned = position & ~3u;
  return lastStart && aligned <= *lastStart ? position : aligned;
}

// The walk is as far as the image, and the named bytes, reach.
uint32_t Reach(uint32_t size, const TFirmwareImage& image, const TNamedBytes* named) {
  size = std::min<uint32_t>(size, static_cast<uint32_t>(image.size()));
  if (named != nullptr) size = std::min<uint32_t>(size, static_cast<uint32_t>(named->size()));
  return size;
}

}  // namespace

bool TDevice::Window(uint32_t& FlashBase, uint32_t& WindowSize, std::string& Error) const {
  uint64_t total = 0;
  for (const auto& sector : fSectors)
    total += sector->Size();
  if (total > kMaxWindowSize) {
    Error = "Die Sektoren der Station ergeben einen Speicherbereich von mehr als 64 MiB!";
    return false;
  }
  FlashBase = GetFlashBase();
  WindowSize = static_cast<uint32_t>(total);
  return true;
}

std::optional<TFirmwareImage> TDevice::BuildFirmware(
    const std::string& FileName, const container::TStringContainer* FirmwareContainer,
    std::string& Error, TNamedBytes* Named) {
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return std::nullopt;
  return BuildFirmwareEx(base, size, FileName, FirmwareContainer, Error, Named);
}

std::optional<TFirmwareImage> TDevice::BuildFirmware(std::string_view HexText, std::string& Error,
                                                     TNamedBytes* Named) {
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return std::nullopt;
  return BuildFirmwareEx(base, size, HexText, Error, Named);
}

bool TDevice::DownloadEx(const TFirmwareImage* Buffer, std::string& Error,
                         const TNamedBytes* Named) {
  bool result = true;
  fWalkFailure = TWalkFailure::kOther;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) {
    Update(false);
    return false;
  }
  {
    ProgressRun progress(*this, size);
    if (Buffer != nullptr) {
      size = Reach(size, *Buffer, Named);
      for (const auto& sector : fSectors)
        sector->SetEraseFlag(!sector->Erased());
      uint32_t position = 0;
      std::optional<uint32_t> lastStart;
      const TSector* begun = nullptr;
      // A byte of 0xFF needs nothing, unless it is named: then it needs its sector erased, which
      // the sector's first chunk brings. Writing a 0xFF into flash changes no bit.
      const auto nothing = [&](uint32_t p) {
        if (Named == nullptr) return (*Buffer)[p] == 0xFF;
        if (!(*Named)[p]) return true;
        return (*Buffer)[p] == 0xFF && begun != nullptr && begun->IsFlash() &&
               base + p - begun->Adress() < begun->Size();
      };
      while (position < size && result) {
        const uint32_t next = Past(position, size, nothing);
        position = Aligned(next, lastStart);
        // The EEPROM is no flash: it takes each byte as it comes, so only the named ones go
        // there, never the 0xFF that the image holds around them.
        bool namedOnly = false;
        if (Named != nullptr && next < size) {
          const TSector* at = FindSector(base + next);
          namedOnly = at != nullptr && at->IsEEProm();
          if (namedOnly) position = next;
        }
        SetProgress(static_cast<int>(position));
        if (position >= size) break;
        lastStart = position;
        const uint32_t address = base + position;
        TSector* sector = FindSector(address);
        if (sector == nullptr) {
          Error = "Ein unbekannter Sektor kann nicht beschrieben werden";
          result = false;
          break;
        }
        // A stop comes between sectors, never inside one.
        if (sector != begun && StopRequested(Error)) {
          result = false;
          break;
        }
        begun = sector;
        if (!sector->Writeable()) {
          Error =
              "Der Sektor " + std::to_string(sector->Number()) + " kann nicht beschrieben werden";
          result = false;
          break;
        }
        fFlashChanged = true;
        if (sector->EraseFlag() && sector->Eraseable()) {
          if (!sector->Erase(Error)) {
            result = false;
            break;
          }
          sector->SetEraseFlag(false);
        }
        uint32_t left = std::min(sector->Adress() + sector->Size() - address, size - position);
        if (namedOnly) {
          uint32_t run = 1;
          while (run < left && (*Named)[position + run])
            ++run;
          left = run;
        }
        const int n = sector->WriteData(Buffer->data() + position, address, static_cast<int>(left));
        if (n > 0) {
          position += static_cast<uint32_t>(n);
        } else {
          Error = "Fehler beim Schreiben auf Sektor " + std::to_string(sector->Number()) +
                  " (Adresse=0x" + Hex(address, 8) + ")\r" + Error;
          result = false;
        }
      }
      if (result) {
        result = FinishProgram(Error);
        if (!result && !LastCommandAnswered()) fWalkFailure = TWalkFailure::kFinishUnanswered;
      }
    }
  }
  Update(false);
  if (result) fWalkFailure = TWalkFailure::kNone;
  return result;
}

bool TDevice::VerifyEx(const TFirmwareImage* Buffer, std::string& Error, const TNamedBytes* Named) {
  fWalkFailure = TWalkFailure::kOther;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return false;
  ProgressRun progress(*this, size);
  fWalkFailure = TWalkFailure::kNone;
  if (Buffer == nullptr) return true;
  fWalkFailure = TWalkFailure::kOther;
  bool mayReadAgain = static_cast<bool>(fReadAgain);
  size = Reach(size, *Buffer, Named);
  // Compared: every named byte, or without names every byte that is not 0xFF.
  const auto nothing = [&](uint32_t p) {
    return Named != nullptr ? !(*Named)[p] : (*Buffer)[p] == 0xFF;
  };
  uint32_t position = 0;
  std::optional<uint32_t> lastStart;
  while (position < size) {
    position = Aligned(Past(position, size, nothing), lastStart);
    SetProgress(static_cast<int>(position));
    if (position >= size) break;
    lastStart = position;
    if (StopRequested(Error)) return false;
    const uint32_t address = base + position;
    TSector* sector = FindSector(address);
    if (sector == nullptr) {
      Error = "Ein unbekannter Sektor kann nicht gelesen werden";
      return false;
    }
    if (!sector->Readable()) {
      Error = "Der Sektor " + std::to_string(sector->Number()) + " kann nicht gelesen werden";
      return false;
    }
    uint8_t chunk[kMaxDataChunk];
    const uint32_t left = std::min(sector->Adress() + sector->Size() - address, size - position);
    const uint32_t number = sector->Number();
    int n = sector->ReadData(chunk, address, static_cast<int>(left));
    // An answer lost, late or garbled on the way tells nothing of the flash, and reading changes
    // nothing: once the station answers again, the chunk is read once more.
    if (n <= 0 && mayReadAgain) {
      mayReadAgain = false;
      const bool answers = fReadAgain();
      // A station seen in another mode meanwhile has no sectors left to read.
      sector = FindSector(address);
      if (answers && sector != nullptr) {
        n = sector->ReadData(chunk, address, static_cast<int>(left));
      } else if (StopRequested(Error)) {
        return false;
      }
    }
    if (n <= 0) {
      Error = "Fehler beim Lesen aus Sektor " + std::to_string(number) + " (Adresse=0x" +
              Hex(address, 8) + ")\r" + Error;
      fWalkFailure = TWalkFailure::kReadUnanswered;
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const uint32_t at = position + static_cast<uint32_t>(i);
      const uint8_t expected = (*Buffer)[at];
      if (!nothing(at) && expected != chunk[i]) {
        Error = "Unterschiedliche Daten in Sektor " + std::to_string(sector->Number()) +
                " (Adresse=0x" + Hex(address + static_cast<uint32_t>(i), 8) + ", Erwartet=0x" +
                Hex(expected, 2) + ", Gelesen=0x" + Hex(chunk[i], 2) + ")";
        fWalkFailure = TWalkFailure::kDiffers;
        return false;
      }
    }
    position += static_cast<uint32_t>(n);
  }
  fWalkFailure = TWalkFailure::kNone;
  return true;
}

bool TDevice::DownloadFile(const std::string& FileName, std::string& Error) {
  const auto image = BuildFirmware(FileName, nullptr, Error);
  return image && DownloadEx(&*image, Error);
}

bool TDevice::DownloadContainer(const container::TStringContainer& StringContainer,
                                std::string& Error) {
  const auto image = BuildFirmware("", &StringContainer, Error);
  return image && DownloadEx(&*image, Error);
}

bool TDevice::VerifyFile(const std::string& FileName, std::string& Error) {
  const auto image = BuildFirmware(FileName, nullptr, Error);
  return image && VerifyEx(&*image, Error);
}

bool TDevice::VerifyContainer(const container::TStringContainer& StringContainer,
                              std::string& Error) {
  const auto image = BuildFirmware("", &StringContainer, Error);
  return image && VerifyEx(&*image, Error);
}

}  // namespace tvx::device
