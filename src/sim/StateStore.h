#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/StationState.h"

namespace tvx::sim {

// Keeps simulated stations in a folder, one sub-folder per station named by its USB serial
// number (eight upper-case hex digits): station.json (everything but memory contents, as named
// fields a user can edit), flash.bin (the raw memory window from the flash base), one flash
// file per wireless handheld and cable.bin (the cable handheld's memory). Files are replaced
// atomically, so another program can read them while the simulator runs.
class StateStore {
 public:
  // Creates dir when it is missing. nullptr, with the reason in error, when it cannot be used.
  static std::unique_ptr<StateStore> Open(const std::filesystem::path& dir, std::string& error);

  // The first count stations of the folder, in the order of their folder names; for the ones
  // missing, default stations (DefaultStation with the next ordinals) are made and saved.
  // Empty, with the reason in error, when a station's files cannot be read or are malformed.
  std::vector<StationState> LoadOrCreate(int count, std::string& error);

  // Writes everything of the station.
  bool Save(const StationState& station, std::string& error);
  // Writes only length bytes of the memory window from offset into flash.bin, in place.
  bool SaveMemory(const StationState& station, uint32_t offset, uint32_t length,
                  std::string& error);

  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path StationDir(const StationState& station) const;

 private:
  explicit StateStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// station.json's text, and reading it back. FromJson fills station from the text (memory and
// handheld flash are left as they are) and checks every field's type and range; false with
// a message naming the field when the text is not a station.
std::string ToJson(const StationState& station);
bool FromJson(std::string_view text, StationState& station, std::string& error);

}  // namespace tvx::sim
