#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/StationState.h"

namespace tvx::sim {

inline constexpr char kStationFile[] = "station.json";
// A station's records and handhelds take some kilobytes; a file far beyond is none of ours.
inline constexpr uint64_t kMaxStationFileSize = 16u * 1024 * 1024;

// station.json read in two steps, as loading a folder needs them: the station first, and its
// EEPROM records once flash.bin has filled the memory window, so that a record edited in the
// text wins over the bytes. ToJson and FromJson (StateStore.h) do the whole at once.
class StationJson {
 public:
  StationJson();
  ~StationJson();
  StationJson(const StationJson&) = delete;
  StationJson& operator=(const StationJson&) = delete;

  // false, with where the text stops being JSON in error.
  bool Parse(std::string_view text, std::string& error);
  // Everything but the EEPROM records; false with the field's path and the problem in error.
  bool ReadStation(StationState& station, std::string& error) const;
  // The EEPROM records into the memory window; false as ReadStation.
  bool ReadRecords(StationState& station, std::string& error) const;

 private:
  struct Root;
  std::unique_ptr<Root> root_;
};

// value as that many upper-case hex digits, zero-padded: "0000012A".
std::string UpperHex(uint64_t value, int digits);

}  // namespace tvx::sim
