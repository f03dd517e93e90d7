// The simulator's station.json: read or refused with where and why, and what was read writes
// out and reads back the same.
#include <cstdlib>
#include <string>

#include "sim/StateStore.h"
#include "sim/StationState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx::sim;
  StationState station = DefaultStation(0);
  std::string error;
  if (!FromJson(std::string_view(reinterpret_cast<const char*>(data), size), station, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string written = ToJson(station);
  StationState again = DefaultStation(0);
  if (!FromJson(written, again, error) || ToJson(again) != written) std::abort();
  return 0;
}
