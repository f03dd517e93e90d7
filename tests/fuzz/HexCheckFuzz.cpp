// The strict HEX reading, and against it the lenient one: a file the strict reading accepts for
// a window fills it in both modes alike, and the bytes either names are exactly those of the
// ranges the check reported.
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "container/HexReader.h"

namespace {

constexpr uint64_t kLargestWindow = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx::container;
  tvx::fuzz::FuzzInput in(data, size);
  const uint8_t windowChoice = in.Byte();
  const uint32_t givenBase = in.U32();
  const uint32_t givenSize = in.U32() % kLargestWindow;
  const std::string text(in.RestText());

  std::string error;
  const auto summary = CheckHexText(text, error);
  if (!summary) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (summary->ranges.empty()) std::abort();  // at least one data record was promised
  for (const AddressRange& range : summary->ranges) {
    if (range.end <= range.begin || RangeText(range).empty()) std::abort();
  }
  // The lenient reading finds the same in what the strict one accepts.
  const auto loose = ReadHexText(text, HexMode::kLenient, error);
  if (!loose || loose->dataBytes != summary->dataBytes ||
      loose->ranges.size() != summary->ranges.size()) {
    std::abort();
  }
  for (size_t i = 0; i < summary->ranges.size(); ++i) {
    if (loose->ranges[i].begin != summary->ranges[i].begin ||
        loose->ranges[i].end != summary->ranges[i].end) {
      std::abort();
    }
  }

  // Mostly the window that just holds the file, as the station's sector map would.
  uint32_t base = givenBase;
  uint32_t window = givenSize;
  if (windowChoice % 4 != 0) {
    base = summary->ranges.front().begin;
    const uint64_t span = summary->ranges.back().end - base;
    if (span > kLargestWindow) return 0;
    window = static_cast<uint32_t>(span) + windowChoice % 3;
  }
  if (OutsideWindow(*summary, base, window) || window == 0) return 0;

  const auto strict = ReadHexWindow(text, HexMode::kStrict, base, window, error);
  const auto lenient = ReadHexWindow(text, HexMode::kLenient, base, window, error);
  if (!strict || !lenient || strict->bytes != lenient->bytes || strict->named != lenient->named ||
      strict->bytes.size() != window || strict->named.size() != window) {
    std::abort();
  }
  // What the check did not see must not have been written; and the bytes named are exactly
  // those of the ranges that flash prints.
  size_t next = 0;
  for (uint64_t offset = 0; offset < window; ++offset) {
    const uint64_t address = base + offset;
    while (next < summary->ranges.size() && summary->ranges[next].end <= address)
      ++next;
    const bool inside = next < summary->ranges.size() && summary->ranges[next].begin <= address;
    if (!inside && strict->bytes[offset] != 0xFF) std::abort();
    if (inside != strict->named[offset]) std::abort();
  }
  return 0;
}
