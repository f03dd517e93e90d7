// Writing a firmware image into a station in its bootloader, and reading it back.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "container/Container.h"
#include "device/Device.h"
#include "device/StationProtocol.h"

namespace tvx::device {

namespace {

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Ends a progress run however the walk ends.
class ProgressRun {
 public:
  ProgressRun(TDevice& device, uint32_t max) : fDevice(device) {
    fDevice.StartProgress(static_cast<int>(max));
  }
  ~ProgressRun() { fDevice.StopProgress(); }
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;

 private:
  TDevice& fDevice;
};

// The start of the next chunk: past the run of 0xFF bytes at position, aligned down to a
// multiple of 4. It never goes back to where the last chunk started: a station that moves fewer
// than 4 bytes would otherwise be asked for the same chunk forever.
uint32_t NextChunk(const TFirmwareImage& image, uint32_t position, uint32_t size,
                   std::optional<uint32_t> lastStart) {
  while (position < size && image[position] == 0xFF)
    ++position;
  const uint32_t aligned = position & ~3u;
  return lastStart && aligned <= *lastStart ? position : aligned;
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
    std::string& Error) {
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return std::nullopt;
  return BuildFirmwareEx(base, size, FileName, FirmwareContainer, Error);
}

std::optional<TFirmwareImage> TDevice::BuildFirmware(std::string_view HexText, std::string& Error) {
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return std::nullopt;
  return BuildFirmwareEx(base, size, HexText, Error);
}

bool TDevice::DownloadEx(const TFirmwareImage* Buffer, std::string& Error) {
  bool result = true;
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) {
    Update(false);
    return false;
  }
  {
    ProgressRun progress(*this, size);
    if (Buffer != nullptr) {
      // The image is walked only as far as it reaches.
      size = std::min<uint32_t>(size, static_cast<uint32_t>(Buffer->size()));
      for (const auto& sector : fSectors)
        sector->SetEraseFlag(!sector->Erased());
      uint32_t position = 0;
      std::optional<uint32_t> lastStart;
      const TSector* begun = nullptr;
      while (position < size && result) {
        position = NextChunk(*Buffer, position, size, lastStart);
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
        const uint32_t left =
            std::min(sector->Adress() + sector->Size() - address, size - position);
        const int n = sector->WriteData(Buffer->data() + position, address, static_cast<int>(left));
        if (n > 0) {
          position += static_cast<uint32_t>(n);
        } else {
          Error = "Fehler beim Schreiben auf Sektor " + std::to_string(sector->Number()) +
                  " (Adresse=0x" + Hex(address, 8) + ")\r" + Error;
          result = false;
        }
      }
      if (result) result = FinishProgram(Error);
    }
  }
  Update(false);
  return result;
}

bool TDevice::VerifyEx(const TFirmwareImage* Buffer, std::string& Error) {
  uint32_t base = 0;
  uint32_t size = 0;
  if (!Window(base, size, Error)) return false;
  ProgressRun progress(*this, size);
  if (Buffer == nullptr) return true;
  size = std::min<uint32_t>(size, static_cast<uint32_t>(Buffer->size()));
  uint32_t position = 0;
  std::optional<uint32_t> lastStart;
  while (position < size) {
    position = NextChunk(*Buffer, position, size, lastStart);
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
    const int n = sector->ReadData(chunk, address, static_cast<int>(left));
    if (n <= 0) {
      Error = "Fehler beim Lesen aus Sektor " + std::to_string(sector->Number()) + " (Adresse=0x" +
              Hex(address, 8) + ")\r" + Error;
      return false;
    }
    for (int i = 0; i < n; ++i) {
      const uint8_t expected = (*Buffer)[position + static_cast<uint32_t>(i)];
      if (expected != 0xFF && expected != chunk[i]) {
        Error = "Unterschiedliche Daten in Sektor " + std::to_string(sector->Number()) +
                " (Adresse=0x" + Hex(address + static_cast<uint32_t>(i), 8) + ", Erwartet=0x" +
                Hex(expected, 2) + ", Gelesen=0x" + Hex(chunk[i], 2) + ")";
        return false;
      }
    }
    position += static_cast<uint32_t>(n);
  }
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
