/*
 * Maps stations to sub-folders and back. Loading lists the folders whose names are serial numbers,
 * reads station.json first because its sectors give the expected size of flash.bin, then lays the
 * JSON's records over the flash bytes and reads the handheld files. Stations still lacking are
 * built from defaults and go through Save. After that, Save rewrites a whole station while
 * SaveMemory touches just a range of flash.bin. Failures come back as a message in error.
 */
#include "sim/StateStore.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

#include "platform/SystemError.h"
#include "sim/StateFiles.h"
#include "sim/StationJson.h"

namespace tvx::sim {

namespace {

namespace fs = std::filesystem;

constexpr char kFlashFile[] = "flash.bin";
// The cable handheld's memory, kept out of station.json like the flash.
constexpr char kCableFile[] = "cable.bin";

// Folder names are exactly what StationDir makes, so that a folder is found again by its name.
bool IsSerialName(const std::string& name, uint32_t& serial) {
  // Eight upper-case digits fit exactly into 32 bits, so the conversion below cannot fail:
  // "0000001F" gives 31, while "1F" and "0000001f" are refused. serial is left alone when the name
  // does not match.
  if (name.size() != 8) return false;
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); })) {
    return false;
  }
  std::from_chars(name.data(), name.data() + name.size(), serial, 16);
  return true;
}

// The network address alone ties a handheld to its file: address 0x12 is kept in
// handheld-0012.bin.
std::string HandheldFileName(const WirelessHandheldState& handheld) {
  return "handheld-" + UpperHex(handheld.networkAddress, 4) + ".bin";
}

// Station addresses flashBase .. end of the last sector.
uint64_t WindowSize(const StationState& station) {
  // Computed in 64 bits because a sector may end at 2^32. The sectors need no order: with base
  // 0x1000 and the highest sector at 0x3000 of size 0x800, the window is 0x2800 bytes. Without
  // sectors it is 0.
  uint64_t end = station.flashBase;
  for (const SectorSpec& sector : station.sectors)
    end = std::max(end, uint64_t{sector.address} + sector.size);
  return end - station.flashBase;
}

}  // namespace

std::unique_ptr<StateStore> StateStore::Open(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  // If exists itself fails, the test is false and MakeFolder below reports the reason.
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    error = "Simulatorzustand " + dir.string() + ": ist kein Ordner";
    return nullptr;
  }
  if (!MakeFolder(dir, error)) return nullptr;
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<StateStore>(new StateStore(dir));
}

std::filesystem::path StateStore::StationDir(const StationState& station) const {
  return dir_ / UpperHex(station.usbSerial, 8);
}

std::vector<StationState> StateStore::LoadOrCreate(int count, std::string& error) {
  // A count of 0 or less gives an empty list without an error, so callers have to look at error
  // rather than at emptiness to see a failure.
  error.clear();
  std::vector<StationState> stations;
  std::vector<std::string> names;
  std::set<uint32_t> taken;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    uint32_t serial = 0;
    const std::string name = it->path().filename().string();
    // Kept apart from ec, so that an entry whose type cannot be read is skipped instead of ending
    // the listing as a failure.
    std::error_code typeError;
    if (it->is_directory(typeError) && IsSerialName(name, serial)) {
      names.push_back(name);
      taken.insert(serial);
    }
  }
  if (ec) {
    error = "Simulatorzustand " + dir_.string() + ": " + platform::SystemErrorText(ec);
    return {};
  }
  // Directory order is unspecified; sorting makes the same folders load in the same order each
  // time. With names of equal width this is also the order of the serial numbers.
  std::sort(names.begin(), names.end());

  const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
  for (size_t i = 0; i < names.size() && stations.size() < wanted; ++i) {
    const fs::path folder = dir_ / names[i];
    StationState station = DefaultStation(static_cast<int>(i));
    // Taken from the default station before ReadStation can change the list of handhelds. It is
    // the size for handhelds that come out of the JSON without flash.
    const size_t handheldFlashSize =
        station.wirelessHandhelds.empty() ? 0 : station.wirelessHandhelds.front().flash.size();
    uint32_t serial = 0;
    IsSerialName(names[i], serial);
    station.usbSerial = serial;

    const fs::path jsonPath = folder / kStationFile;
    std::string text;
    if (!ReadFile(jsonPath, kMaxStationFileSize, text, error)) return {};
    StationJson json;
    const auto fail = [&](const std::string& what) {
      error = "Simulatorzustand " + jsonPath.string() + ": " + what;
      return std::vector<StationState>{};
    };
    if (!json.Parse(text, error)) return fail(error);
    if (!json.ReadStation(station, error)) return fail(error);
    // The folder name decides where Save writes, so a serial number edited in the JSON alone is
    // refused rather than saved to another folder.
    if (station.usbSerial != serial) {
      return fail("usbSerial: " + UpperHex(station.usbSerial, 8) + " passt nicht zum Ordner " +
                  names[i]);
    }
    if (!ReadExactly(folder / kFlashFile, WindowSize(station), station.memory, error)) return {};
    // After flash.bin, so that a record edited in station.json wins over the bytes.
    if (!json.ReadRecords(station, error)) return fail(error);

    for (WirelessHandheldState& handheld : station.wirelessHandhelds) {
      const fs::path path = folder / HandheldFileName(handheld);
      // A handheld that already holds flash keeps its own size, and keeps its bytes when there is
      // no file for it.
      const size_t size = handheld.flash.empty() ? handheldFlashSize : handheld.flash.size();
      if (fs::exists(path, ec)) {
        if (!ReadExactly(path, size, handheld.flash, error)) return {};
      } else if (handheld.flash.empty()) {
        handheld.flash.assign(size, 0xFF);  // a new handheld, erased
      }
    }
    Bytes& cable = station.cableHandheld.memory;
    // The file has to match the size the memory already has. An empty memory means that cable.bin
    // is not looked at, just as Save does not write it.
    if (!cable.empty() && fs::exists(folder / kCableFile, ec)) {
      if (!ReadExactly(folder / kCableFile, cable.size(), cable, error)) return {};
    }
    stations.push_back(std::move(station));
  }

  for (int ordinal = 0; stations.size() < wanted; ++ordinal) {
    StationState station = DefaultStation(ordinal);
    // A default whose serial number already has a folder is skipped, and the next ordinal is
    // tried. If the folder holds the stations of ordinals 0 and 1 and three are wanted, ordinal 2
    // is the one created.
    if (!taken.insert(station.usbSerial).second) continue;
    if (!Save(station, error)) return {};
    stations.push_back(std::move(station));
  }
  return stations;
}

bool StateStore::Save(const StationState& station, std::string& error) {
  const fs::path folder = StationDir(station);
  if (!MakeFolder(folder, error)) return false;
  // Each file is replaced on its own and the first failure ends the save, so the files before it
  // already have the new content.
  if (!WriteAtomically(folder / kStationFile, ToJson(station), error)) return false;
  if (!WriteAtomically(folder / kFlashFile, station.memory, error)) return false;
  for (const WirelessHandheldState& handheld : station.wirelessHandhelds) {
    // Without flash there is nothing to keep; loading gives it an erased one.
    if (handheld.flash.empty()) continue;
    if (!WriteAtomically(folder / HandheldFileName(handheld), handheld.flash, error)) return false;
  }
  const Bytes& cable = station.cableHandheld.memory;
  return cable.empty() || WriteAtomically(folder / kCableFile, cable, error);
}

bool StateStore::SaveMemory(const StationState& station, uint32_t offset, uint32_t length,
                            std::string& error) {
  const fs::path path = StationDir(station) / kFlashFile;
  // Added in 64 bits, as offset plus length could wrap around in 32 and pass the test.
  if (uint64_t{offset} + length > station.memory.size()) {
    error = "Simulatorzustand " + path.string() + ": " + std::to_string(length) + " Bytes ab " +
            std::to_string(offset) + " liegen außerhalb des Speichers (" +
            std::to_string(station.memory.size()) + " Bytes)";
    return false;
  }
  if (length == 0) return true;
  // Called for every chunk of a download: one write in place, not the whole window.
  std::error_code ec;
  // Writing in place needs a file that already covers the window exactly. A missing file, another
  // size or a failed write leads to the full rewrite below.
  if (fs::file_size(path, ec) == station.memory.size() && !ec) {
    // Opening with in and out together neither creates nor truncates the file, so the bytes
    // outside the range stay.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(station.memory.data() + offset), length);
    file.close();
    if (file) return true;
  }
  return MakeFolder(path.parent_path(), error) &&
         WriteAtomically(path, std::span<const uint8_t>(station.memory), error);
}

}  // namespace tvx::sim
