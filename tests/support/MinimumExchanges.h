#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tvx::testing {

// What a download of an image needs at the least, counted from the rules alone, apart from the
// code under test: one exchange per chunk (runs of 0xFF skipped, chunks aligned down to 4,
// never across a sector, at most 54 bytes), and one erase for each sector that a chunk starts
// in and that was not erased at the start.
struct Expected {
  int chunks = 0;
  int erases = 0;
};

// sectors: start address and size of each, in list order.
inline Expected MinimumExchanges(const std::vector<uint8_t>& image, uint32_t flashBase,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& sectors,
                                 std::vector<bool> erased) {
  Expected e;
  uint32_t pos = 0;
  int64_t last = -1;
  const auto size = static_cast<uint32_t>(image.size());
  while (pos < size) {
    while (pos < size && image[pos] == 0xFF) ++pos;
    uint32_t start = pos & ~3u;
    if (static_cast<int64_t>(start) <= last) start = pos;
    pos = start;
    if (pos >= size) break;
    last = pos;
    const uint32_t address = flashBase + pos;
    size_t s = 0;
    while (s < sectors.size() &&
           !(address >= sectors[s].first && address - sectors[s].first < sectors[s].second)) {
      ++s;
    }
    if (s == sectors.size()) break;
    if (!erased[s]) {
      erased[s] = true;
      ++e.erases;
    }
    const uint32_t end = std::min(sectors[s].first + sectors[s].second - flashBase, size);
    pos += std::min<uint32_t>(54, end - pos);
    ++e.chunks;
  }
  return e;
}

}  // namespace tvx::testing
