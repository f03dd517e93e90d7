#include "sim/Link.h"

namespace tvx::sim {

// Windows has no socket that keeps report boundaries: the stations are reached in memory.
std::unique_ptr<Link> CreateSystemLink() {
  return CreateMemoryLink();
}

void PrepareStationThread() {}

}  // namespace tvx::sim
