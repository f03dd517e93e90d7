// A station played from the input through the real transport: every request the host sends is
// answered with frames taken from the input (its header mostly the request's, so that answers
// are taken), and the station vanishes when the input ends or the host waits for more. The
// identification, the sector map, erase, write, read-back, the service records, the tunnel to
// the wireless handhelds and the cable bus must each return, and read nothing past a buffer.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <thread>

#include "FuzzInput.h"
#include "device/Device.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace {

using namespace tvx;
using testing::Report;

// A host that sends nothing for this long waits for an answer that will not come; the first
// request may take longer, while the connection opens.
constexpr int kIdleMs = 5;
constexpr int kOpenMs = 200;

// The station's side: answers each request from the input until it runs out.
class Station {
 public:
  Station(testing::ScriptedBackend& backend, fuzz::FuzzInput& in)
      : backend_(backend), device_(backend.Add({})), in_(in), thread_([this] { Play(); }) {}
  ~Station() { thread_.join(); }

  const std::string& Path() const { return device_->Config().path; }

 private:
  void Play() {
    for (int wait = kOpenMs;; wait = kIdleMs) {
      const auto request = device_->Receive(wait);
      const int frames = in_.Byte() % 4;
      if (!request || request->size() < 3 || frames == 0) break;
      for (int i = 0; i < frames; ++i)
        device_->Send(Frame((*request)[2]));
    }
    // Unplugged, as the system tells it.
    backend_.Remove(Path(), true);
  }

  Report Frame(uint8_t requestHeader) {
    const uint8_t shape = in_.Byte();
    Report frame(64, 0);
    frame[1] = shape & 1 ? requestHeader : in_.Byte();
    const auto payload = in_.Bytes(in_.Byte() % 63);
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    frame[0] = shape & 2 ? static_cast<uint8_t>(payload.size() + 2) : in_.Byte();
    return frame;
  }

  testing::ScriptedBackend& backend_;
  std::shared_ptr<testing::ScriptedDevice> device_;
  fuzz::FuzzInput& in_;
  std::thread thread_;
};

void Update(device::TDevice& station) {
  std::string error;
  station.Update(false);
  const uint32_t total = station.GetTotalSize();
  if (station.Count() == 0 || total == 0 || total > 64 * 1024) return;
  const device::TFirmwareImage image(total, 0x5A);
  station.DownloadEx(&image, error);
  station.VerifyEx(&image, error);
  // Every byte named, as a user's file: the EEPROM gets them one run at a time.
  const device::TNamedBytes named(total, true);
  station.DownloadEx(&image, error, &named);
  station.VerifyEx(&image, error, &named);
  station.FinishProgram(error);
  station.Start(error);
}

void Commands(device::TDevice& station) {
  std::string error;
  station.Update(true);
  station.Reset(true, error);
  station.Erase(error);
  station.FinishProgram(error);
  station.Reset(false, error);
  station.Start(error);
}

void Service(device::TDevice& station) {
  uint32_t number = 0;
  station.TVX_ReadSerialNumber(number);
  station.TVX_GetAutoInformFlags(number);
  device::TEEPromSecurity security;
  station.TVX_ReadSecurity(security);
  device::TEEPromSettings settings;
  station.TVX_ReadSettings(settings);
  device::TEEPromDCCSettings dcc;
  station.TVX_ReadDCCSettings(dcc);
  device::TWirelessModuleVersion module;
  station.TVX_GetWirelessModuleVersion(module);
  device::TSystemStateData state;
  station.TVX_GetSystemState(state);
  device::TRailComData railcom;
  station.TVX_GetRailCom(railcom);
  device::TNetworkChildren children;
  station.TVX_GetNetworkChildren(children);
  station.TVX_WriteSettings(settings);
}

void Wireless(device::TDevice& station) {
  constexpr uint16_t kAt = 0x0101;
  uint16_t mac = 0;
  station.HXP_ReadMACAddr(kAt, mac);
  device::TFlashInfo info;
  station.HXPBL_GetInfo(kAt, info);
  bool empty = false;
  station.HXPBL_SectorEmpty(kAt, 0x1000, empty);
  std::array<uint8_t, 4096> sector{};
  station.HXPBL_GetData(kAt, 0x1000, sector.data(), 256);
  station.HXPBL_PutData(kAt, 0x1000, sector.data(), 256, true);
  uint8_t page = 0;
  station.HXPBL_VerifySector(kAt, 0x1000, sector.data(), page);
  device::TTestVersion version;
  station.HXP_TestVersion(kAt, version);
  station.HXP_TestReadEEProm(kAt, 0, sector.data(), 200);
  device::TTestState state;
  station.HXP_TestState(kAt, state);
}

void Cable(device::TDevice& station) {
  uint8_t version = 0;
  uint8_t subVersion = 0;
  uint16_t software = 0;
  station.HXU_GetVersionInfo(version, subVersion, software);
  std::array<uint8_t, 64> answer{};
  const std::array<uint8_t, 3> message{0x21, 0x21, 0x00};
  station.HXU_SendArray(message, answer.data(), answer.size());
  station.HXU_EnterBootMode();
  station.HXU_InitData();
  const std::array<uint8_t, 128> block{};
  station.HXU_WriteBlock(1, block.data());
  station.HXU_ExitBootMode();
  station.HXU_ResetCPU(true);
}

// A record read and written again gives back every byte as it came.
template <typename Record>
void RoundTrip(std::span<const uint8_t> bytes) {
  Record first;
  if (!device::Decode(bytes, first)) return;
  const auto encoded = device::Encode(first);
  if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) std::abort();
}

void Records(std::span<const uint8_t> bytes) {
  RoundTrip<device::TEEPromSecurity>(bytes);
  RoundTrip<device::TEEPromSettings>(bytes);
  RoundTrip<device::TEEPromDCCSettings>(bytes);
  RoundTrip<device::TSystemStateData>(bytes);
  RoundTrip<device::TRailComData>(bytes);
  RoundTrip<device::TNetworkChildren>(bytes);
  RoundTrip<device::TWirelessModuleVersion>(bytes);
  RoundTrip<device::TFlashInfo>(bytes);
  RoundTrip<device::TTestVersion>(bytes);
  RoundTrip<device::TTestState>(bytes);
}

struct Host {
  Host() {
    auto owned = std::make_unique<testing::ScriptedBackend>();
    backend = owned.get();
    scoped = std::make_unique<testing::ScopedHidBackend>(std::move(owned));
  }
  testing::ScriptedBackend* backend;
  std::unique_ptr<testing::ScopedHidBackend> scoped;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  fuzz::FuzzInput in(data, size);
  const uint8_t scenario = in.Byte() % 6;
  if (scenario == 5) {
    Records(in.Rest());
    return 0;
  }
  {
    Station station(*host.backend, in);
    usb::THidUsb usb;
    usb.SetSyncDataReceived(false);
    if (usb.Open(station.Path())) {
      device::TDevice model(&usb, nullptr);
      switch (scenario) {
        case 0:
          Update(model);
          break;
        case 1:
          Commands(model);
          break;
        case 2:
          Service(model);
          break;
        case 3:
          Wireless(model);
          break;
        default:
          Cable(model);
          break;
      }
    }
    usb.Close();
  }
  return 0;
}
