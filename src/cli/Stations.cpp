#include "cli/Stations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "pass/StationUpdate.h"

namespace tvx::cli {

namespace {

// Leaving the bus, re-enumerating and starting the bootloader take a station a few seconds:
// 15 s in rounds of 10 ms.
constexpr int kComebackRounds = 1500;

std::unique_ptr<usb::THidUsb> NewConnection() {
  auto usb = std::make_unique<usb::THidUsb>();
  usb->SetVendorID(device::kVendorId);
  usb->SetProductID(device::kProductId);
  usb->SetSyncDataReceived(false);
  return usb;
}

// Paths compare without regard to letter case, as the back-ends open them.
bool SamePath(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

Station::~Station() {
  // The model goes before the connection it talks through.
  device.reset();
  usb.reset();
}

std::vector<std::string> FindStations() {
  auto search = NewConnection();
  std::vector<std::string> paths;
  int index = 0;
  std::string path;
  while (search->GetDeviceList(index, path)) {
    paths.push_back(path);
    ++index;
  }
  return paths;
}

std::unique_ptr<Station> OpenStation(const std::string& path, device::TListView* view,
                                     std::string& error) {
  auto station = std::make_unique<Station>();
  station->usb = NewConnection();
  if (!station->usb->Open(path)) {
    // In the update's words: which station, and the back-end's reason with its remedy.
    error = pass::UnopenedText(pass::NotOpened(path, station->usb->OpenError()));
    return nullptr;
  }
  station->serial = station->usb->SerialNumberStr();
  station->device = std::make_unique<device::TDevice>(station->usb.get(), view);
  station->device->Update(false);
  return station;
}

ChosenStation ChooseStation(const StationChoice& choice, device::TListView* view) {
  ChosenStation result;
  const std::vector<std::string> paths = FindStations();
  if (paths.empty()) {
    result.exitCode = 3;
    result.error = "Keine Station gefunden.";
    return result;
  }
  if (!choice.path.empty()) {
    for (const std::string& path : paths) {
      if (SamePath(path, choice.path)) {
        result.station = OpenStation(path, view, result.error);
        if (!result.station) result.exitCode = 1;
        return result;
      }
    }
    result.exitCode = 3;
    result.error = "Keine Station unter " + choice.path + " gefunden.";
    return result;
  }
  if (!choice.serial.empty()) {
    std::string unopened;
    for (const std::string& path : paths) {
      std::string error;
      auto station = OpenStation(path, view, error);
      if (station && station->Serial() == choice.serial) {
        result.station = std::move(station);
        return result;
      }
      if (!station) unopened += "\n" + error;
    }
    result.error = "Keine Station mit der Seriennummer " + choice.serial + " gefunden.";
    // The wanted one may be among those that could not be opened: that is no "not found".
    if (!unopened.empty()) {
      result.exitCode = 1;
      result.error += " Nicht jede angeschlossene Station ließ sich öffnen:" + unopened;
      return result;
    }
    result.exitCode = 3;
    return result;
  }
  if (paths.size() > 1) {
    if (choice.changes) {
      result.exitCode = 2;
      result.error = "Es sind " + std::to_string(paths.size()) +
                     " Stationen angeschlossen; wählen Sie eine mit --station SERIENNUMMER oder "
                     "--path PFAD (siehe tvxboot list).";
      return result;
    }
    result.note = "Es sind " + std::to_string(paths.size()) +
                  " Stationen angeschlossen; gezeigt wird " + paths.front() + ".";
  }
  result.station = OpenStation(paths.front(), view, result.error);
  if (!result.station) result.exitCode = 1;
  return result;
}

device::TRetryHint ToolRetryHint() {
  return {"\"tvxboot update\" bringt sie auf den neuesten Stand.",
          "\"tvxboot update --force\" schreibt sie neu."};
}

pass::TJobSettings ToolSettings(const Station& station) {
  pass::TJobSettings settings;
  settings.Name = station.Serial();
  settings.Timing.SettleRounds = 0;
  settings.Timing.WaitRounds = kComebackRounds;
  settings.RetryHint = ToolRetryHint();
  return settings;
}

const char* ModeText(device::TDeviceMode mode) {
  switch (mode) {
    case device::dmProgram:
      return "Anwendung";
    case device::dmBootLoader:
      return "Bootloader";
    default:
      return "unbekannt";
  }
}

}  // namespace tvx::cli
