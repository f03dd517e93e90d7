#include "cli/Stations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>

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

// Paths compare without regard to letter case, as the back-ends open them; serial numbers as
// list shows them do too.
bool SameText(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Opened, its serial number read from its USB strings, and not asked anything yet.
std::unique_ptr<Station> OpenConnection(const std::string& path, std::string& error) {
  auto station = std::make_unique<Station>();
  station->usb = NewConnection();
  if (!station->usb->Open(path)) {
    // In the update's words: which station, and the back-end's reason with its remedy.
    error = pass::UnopenedText(pass::NotOpened(path, station->usb->OpenError()));
    return nullptr;
  }
  station->serial = station->usb->SerialNumberStr();
  return station;
}

void Identify(Station& station, device::TListView* view) {
  station.device = std::make_unique<device::TDevice>(station.usb.get(), view);
  station.device->Update(false);
}

// "0000012A (Seriennummer 298) an PFAD": a station as both numbers and its path name it.
std::string Named(const Station& station) {
  std::string name = station.Serial();
  if (device::IsSerialNumberText(name))
    name += " (Seriennummer " + std::to_string(device::SerialNumberOf(name)) + ")";
  return name + " an " + station.Path();
}

// The station --station names, found by the serial numbers the stations' USB strings give:
// nothing is sent to a station before the choice is made, and two that fit are no choice.
ChosenStation ChooseBySerial(const std::vector<std::string>& paths, const std::string& wanted,
                             device::TListView* view) {
  ChosenStation result;
  std::vector<std::unique_ptr<Station>> fitting;
  std::string unopened;
  for (const std::string& path : paths) {
    std::string error;
    auto station = OpenConnection(path, error);
    if (!station) {
      unopened += "\n" + error;
    } else if (SerialFits(station->Serial(), wanted)) {
      fitting.push_back(std::move(station));
    }
  }
  if (fitting.size() > 1) {
    std::string names;
    for (size_t i = 0; i < fitting.size(); ++i) {
      names += (i == 0 ? "" : (i + 1 == fitting.size() ? " und " : ", ")) + Named(*fitting[i]);
    }
    result.exitCode = 2;
    result.error = "--station " + wanted + " passt auf " + std::to_string(fitting.size()) +
                   " Stationen: " + names + "; wählen Sie eine mit --path PFAD.";
    return result;
  }
  if (fitting.size() == 1) {
    result.station = std::move(fitting.front());
    result.note = "--station " + wanted + ": die Station " + Named(*result.station) + ".";
    Identify(*result.station, view);
    return result;
  }
  result.error = "Keine Station mit der Seriennummer " + wanted + " gefunden.";
  // The wanted one may be among those that could not be opened: that is no "not found".
  if (!unopened.empty()) {
    result.exitCode = 1;
    result.error += " Nicht jede angeschlossene Station ließ sich öffnen:" + unopened;
    return result;
  }
  result.exitCode = 3;
  return result;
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
  // Asks for index 0, 1, 2 and so on until the answer is false: two stations take three calls.
  while (search->GetDeviceList(index, path)) {
    paths.push_back(path);
    ++index;
  }
  return paths;
}

std::unique_ptr<Station> OpenStation(const std::string& path, device::TListView* view,
                                     std::string& error) {
  auto station = OpenConnection(path, error);
  if (station) Identify(*station, view);
  return station;
}

bool SerialFits(const std::string& serial, const std::string& wanted) {
  if (SameText(serial, wanted)) return true;
  // Both numbers are those of a text that the messages show as one.
  if (!device::IsSerialNumberText(serial)) return false;
  // As list shows it, its leading zeros left out: "12a" for "0000012A".
  if (device::IsSerialNumberText(wanted) &&
      device::SerialNumberOf(wanted) == device::SerialNumberOf(serial)) {
    return true;
  }
  // Decimal as the messages print it: no sign but a minus, no leading zero.
  const char* first = wanted.data();
  const char* last = first + wanted.size();
  const char* digits = first != last && *first == '-' ? first + 1 : first;
  if (digits == last || (*digits == '0' && digits + 1 != last)) return false;
  int64_t number = 0;
  const auto [end, problem] = std::from_chars(first, last, number);
  if (problem != std::errc() || end != last) return false;
  return number >= std::numeric_limits<int32_t>::min() &&
         number <= std::numeric_limits<int32_t>::max() && number == device::SerialNumberOf(serial);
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
      if (SameText(path, choice.path)) {
        result.station = OpenStation(path, view, result.error);
        if (!result.station) result.exitCode = 1;
        return result;
      }
    }
    result.exitCode = 3;
    result.error = "Keine Station unter " + choice.path + " gefunden.";
    return result;
  }
  if (!choice.serial.empty()) return ChooseBySerial(paths, choice.serial, view);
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

}  // namespace tvx::cli
