#include "device/Device.h"

#include <algorithm>
#include <array>

#include "device/LittleEndian.h"
#include "device/StationProtocol.h"
#include "platform/Tick.h"

namespace tvx::device {

namespace {

constexpr uint8_t kEndPoint = 1;
// Reports looked at after an exchange's time is up: more than a station sends unasked meanwhile.
constexpr int kFinalLooks = 16;

// Releases the direct reading that an exchange holds on its input endpoint.
class DirectReadScope {
 public:
  explicit DirectReadScope(std::shared_ptr<usb::TEndPoint> endPoint)
      : fEndPoint(std::move(endPoint)) {
    fEndPoint->DirectRead(true);
  }
  ~DirectReadScope() { fEndPoint->DirectRead(false); }
  DirectReadScope(const DirectReadScope&) = delete;
  DirectReadScope& operator=(const DirectReadScope&) = delete;

 private:
  std::shared_ptr<usb::TEndPoint> fEndPoint;
};

}  // namespace

TDevice::TDevice(usb::TUSB* aUSB, TListView* aListView)
    : fDeviceName(aUSB->DeviceName()), fUSB(aUSB), fListView(aListView) {
  SetMode(dmUnknown);
}

TDevice::~TDevice() {
  DestroyAll();
}

void TDevice::DestroyAll() {
  while (!fSectors.empty())
    fSectors.erase(fSectors.begin());
  fSectorMapComplete.store(false);
}

void TDevice::RegisterStopCheck(std::function<bool()> aStopRequested) {
  fStopRequested = std::move(aStopRequested);
}

void TDevice::RegisterReadAgain(std::function<bool()> aReadAgain) {
  fReadAgain = std::move(aReadAgain);
}

bool TDevice::StopRequested(std::string& Error) const {
  if (!fStopRequested || !fStopRequested()) return false;
  Error = "Der Vorgang wurde abgebrochen.";
  return true;
}

TSector* TDevice::Get(int Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return fSectors[static_cast<size_t>(Index)].get();
}

void TDevice::RegisterEvents(TSetProgressEvent aOnSetProgress) {
  fOnSetProgress = std::move(aOnSetProgress);
}

void TDevice::StartProgress(int Max) {
  fStartTime = platform::GetTickCount();
  fMaxProgress = Max;
}

void TDevice::SetProgress(int Position) {
  if (fOnSetProgress) fOnSetProgress(this, fMaxProgress, Position);
}

void TDevice::StopProgress() {
  if (fStartTime != 0) fStartTime = 0;
}

bool TDevice::TransferEx(uint8_t WriteHeader, uint8_t ReceiveHeader, const void* WriteBuffer,
                         uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                         uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
  auto input = fUSB->EndPointList().FindByParams(kEndPoint, usb::dRead);
  if (!input) return false;
  if (WriteBuffer == nullptr) WriteDataSize = 0;
  if (WriteDataSize > kMaxPayload) return false;  // a frame holds no more
  DirectReadScope directRead(input);

  std::array<uint8_t, kFrameSize> frame{};
  frame[0] = static_cast<uint8_t>(WriteDataSize + 2);
  frame[1] = WriteHeader;
  if (WriteDataSize > 0) {
    std::copy_n(static_cast<const uint8_t*>(WriteBuffer), WriteDataSize, frame.begin() + 2);
  }
  if (WriteHeader != hNone && !fUSB->Write(kEndPoint, frame.data(), frame[0], false)) {
    return false;
  }
  if (ReadBuffer == nullptr || ReadDataSize == nullptr) return true;

  // Frames with another header, or without a header, are dropped.
  const auto accepted = [&](const std::array<uint8_t, kFrameSize>& report) {
    if (report[0] < 2 || report[1] != ReceiveHeader) return false;
    const uint16_t announced = static_cast<uint16_t>(report[0] - 2);
    // A length that claims more than the report holds is reported as it stands, so that the
    // caller's size test fails, but nothing past the report or the caller's buffer is copied.
    const size_t copy = std::min<size_t>({announced, kMaxPayload, MaxReadBufferSize});
    std::copy_n(report.begin() + 2, copy, static_cast<uint8_t*>(ReadBuffer));
    *ReadDataSize = announced;
    return true;
  };
  if (ReceiveTimeOut == 0) return false;

  const uint32_t start = platform::GetTickCount();
  // The first read is made however late this thread comes to it: an answer that arrived while
  // the thread waited for a processor arrived in time.
  for (bool first = true;
       first || platform::TickDiff(platform::GetTickCount(), start) < ReceiveTimeOut;
       first = false) {
    std::array<uint8_t, kFrameSize> report{};
    uint16_t size = 0;
    if (!fUSB->Read(kEndPoint, report.data(), kFrameSize, size, ReceiveTimeOut)) {
      if (fUSB->Connected()) continue;
      // A closed or vanished connection answers nothing more, and its Read fails at once; but
      // a station that restarts after its answer may have left before this thread took it.
      if (!input->TakeQueued(report.data(), kFrameSize, size)) return false;
    }
    if (accepted(report)) return true;
  }
  // For the same reason a last look, without waiting, at what has come meanwhile: the reader
  // thread may have taken the answer while this one waited for a processor.
  for (int left = kFinalLooks; left > 0; --left) {
    std::array<uint8_t, kFrameSize> report{};
    uint16_t size = 0;
    if (!fUSB->Read(kEndPoint, report.data(), kFrameSize, size, 0) &&
        !input->TakeQueued(report.data(), kFrameSize, size)) {
      return false;
    }
    if (accepted(report)) return true;
  }
  return false;
}

bool TDevice::Transfer(uint8_t Header, const void* WriteBuffer, uint16_t WriteDataSize,
                       void* ReadBuffer, uint16_t MaxReadBufferSize, uint16_t* ReadDataSize,
                       uint32_t ReceiveTimeOut) {
  return TransferEx(Header, Header, WriteBuffer, WriteDataSize, ReadBuffer, MaxReadBufferSize,
                    ReadDataSize, ReceiveTimeOut);
}

bool TDevice::TransferWireless(uint16_t NetworkAddress, uint8_t Header, const void* WriteBuffer,
                               uint16_t WriteDataSize, void* ReadBuffer, uint16_t MaxReadBufferSize,
                               uint16_t* ReadDataSize, uint32_t ReceiveTimeOut) {
  auto input = fUSB->EndPointList().FindByParams(kEndPoint, usb::dRead);
  if (!input) return false;
  if (WriteBuffer == nullptr) WriteDataSize = 0;
  if (WriteDataSize > kMaxTunnelData) return false;
  // Held across all phases, so that no report between them goes to the data-received path.
  DirectReadScope directRead(std::move(input));

  std::array<uint8_t, kMaxPayload> request{};
  PutLe16(request.data(), NetworkAddress);
  request[2] = Header;
  if (WriteDataSize > 0) {
    std::copy_n(static_cast<const uint8_t*>(WriteBuffer), WriteDataSize, request.begin() + 3);
  }

  std::array<uint8_t, kMaxPayload> answer{};
  uint16_t size = 0;
  if (!TransferEx(hTunnelRequest, hTunnelAck, request.data(),
                  static_cast<uint16_t>(WriteDataSize + 3), answer.data(), kMaxPayload, &size,
                  ReceiveTimeOut) ||
      size != 4 || GetLe16(answer.data()) != NetworkAddress || answer[2] != Header ||
      answer[3] != 1) {
    return false;
  }
  uint8_t status = 0;
  if (!TransferEx(hNone, hTunnelStatus, nullptr, 0, &status, 1, &size, ReceiveTimeOut) ||
      status != 1) {
    return false;
  }
  if (ReadBuffer == nullptr) return true;

  if (!TransferEx(hNone, hTunnelResponse, nullptr, 0, answer.data(), kMaxPayload, &size,
                  ReceiveTimeOut) ||
      size < 3 || size > kMaxPayload || GetLe16(answer.data()) != NetworkAddress ||
      answer[2] != Header) {
    return false;
  }
  const uint16_t n = static_cast<uint16_t>(std::min<int>(size - 3, MaxReadBufferSize));
  std::copy_n(answer.begin() + 3, n, static_cast<uint8_t*>(ReadBuffer));
  if (ReadDataSize != nullptr) *ReadDataSize = n;
  return true;
}

bool TDevice::Identify() {
  fBootloaderVersion = 0;
  fFirmwareVersion = 0;
  fManufacturer.clear();
  fDescription.clear();
  std::array<uint8_t, kMaxPayload> answer{};
  uint16_t size = 0;
  if (!Transfer(hIdentify, nullptr, 0, answer.data(), kMaxPayload, &size, kIdentifyTimeout)) {
    return false;
  }
  const std::optional<TIdentity> identity = ReadIdentity({answer.data(), size});
  if (!identity) return false;
  SetMode(identity->Mode);
  fFirmwareValid.store(identity->FirmwareValid);
  fBootloaderVersion = identity->BootloaderVersion;
  fFirmwareVersion = identity->FirmwareVersion;
  fManufacturer = identity->Manufacturer;
  fDescription = identity->Description;
  return true;
}

void TDevice::Update(bool OnlyBaseInformation) {
  if (!OnlyBaseInformation) {
    if (fListView != nullptr) fListView->BeginUpdate();
    DestroyAll();
    if (fListView != nullptr) fListView->Clear();
  }
  const bool identified = fUSB->Connected() && fUSB->EndPointList().Count() == 2 && Identify();
  if (identified) {
    if (Mode() == dmBootLoader) {
      if (!OnlyBaseInformation) {
        // The map ends at the first record that is not valid; a record that does not come at
        // all ends it too, but leaves it incomplete.
        bool answered = true;
        for (int index = 1; index <= 254 && answered; ++index) {
          auto sector = TSector::Scan(this, fListView, static_cast<uint8_t>(index), &answered);
          if (!sector) break;
          fSectors.push_back(std::move(sector));
        }
        const bool hasFlash = !fSectors.empty();
        // The EEPROM record is appended if it comes: a station may stay silent at its index
        // for good, and one lost answer there shows as two readings that differ.
        if (auto eeprom = TSector::Scan(this, fListView, kEEPromIndex)) {
          fSectors.push_back(std::move(eeprom));
        }
        fSectorMapComplete.store(answered && hasFlash);
      }
    } else {
      DestroyAll();
      if (fListView != nullptr) fListView->Clear();
    }
  } else {
    fFirmwareValid.store(false);
    SetMode(dmUnknown);
  }
  if (!OnlyBaseInformation && fListView != nullptr) fListView->EndUpdate();
}

bool TDevice::StatusCommand(uint8_t Header, const void* Request, uint16_t RequestSize,
                            uint32_t TimeOut, uint8_t& Status) {
  std::array<uint8_t, kMaxPayload> answer{};
  uint16_t size = 0;
  const bool transferred =
      Transfer(Header, Request, RequestSize, answer.data(), kMaxPayload, &size, TimeOut);
  // A station answers with one status byte, 1 or 0; a frame cut, padded or garbled on its way
  // tells nothing of whether it acted.
  fLastCommandAnswered = transferred && size == 1 && answer[0] <= 1;
  if (!transferred || size != 1) return false;
  Status = answer[0];
  return true;
}

bool TDevice::Reset(bool ClearFirmwareValid, std::string& Error) {
  const uint8_t code = ClearFirmwareValid ? kClearCode : 0;
  uint8_t status = 0;
  if (!StatusCommand(hReset, &code, 1, kResetTimeout, status)) {
    Error = "Fehler beim Übertragen der Resetsequenz";
    return false;
  }
  if (status != 1) {
    Error = "Unbekannter Fehler (Valid!=1)!";
    return false;
  }
  SetMode(dmUnknown);
  return true;
}

bool TDevice::Start(std::string& Error) {
  uint8_t status = 0;
  if (!StatusCommand(hStartApplication, nullptr, 0, kStartTimeout, status)) {
    Error = "Fehler beim Übertragen der Startsequenz";
    return false;
  }
  if (status != 1) {
    Error = "Die Applikation ist nicht gültig!";
    return false;
  }
  SetMode(dmUnknown);
  return true;
}

bool TDevice::FinishProgram(std::string& Error) {
  uint8_t status = 0;
  if (!StatusCommand(hFinishProgramming, nullptr, 0, kFinishTimeout, status)) {
    Error = "Fehler beim Übertragen der Finalisierungssequenz";
    return false;
  }
  return status == 1;
}

bool TDevice::Erase(std::string& Error) {
  StartProgress(Count());
  Error.clear();
  bool result = true;
  for (int i = 0; i < Count() && result; ++i) {
    SetProgress(i + 1);
    TSector* sector = Get(i);
    if (sector->Eraseable() && !sector->Erased() && sector->IsFlash()) {
      fFlashChanged = true;
      result = sector->Erase(Error);
    }
  }
  StopProgress();
  // The sectors refreshed their own records while they were erased.
  Update(true);
  return result;
}

void TDevice::OnArrival(platform::TObject* /*Sender*/) {
  fUSB->Open(fDeviceName);
}

void TDevice::OnConnected(platform::TObject* /*Sender*/) {
  Update(false);
}

TSector* TDevice::FindSector(uint32_t Address) const {
  for (const auto& sector : fSectors) {
    if (Address >= sector->Adress() && Address - sector->Adress() < sector->Size()) {
      return sector.get();
    }
  }
  return nullptr;
}

uint32_t TDevice::GetTotalSize() const {
  uint32_t total = 0;
  for (const auto& sector : fSectors)
    total += sector->Size();
  return total;
}

uint32_t TDevice::GetFlashBase() const {
  if (fSectors.empty() || !fSectors.front()->IsFlash()) return 0;
  uint32_t base = fSectors.front()->Adress();
  for (const auto& sector : fSectors) {
    if (sector->IsFlash() && sector->Adress() < base) base = sector->Adress();
  }
  return base;
}

}  // namespace tvx::device
