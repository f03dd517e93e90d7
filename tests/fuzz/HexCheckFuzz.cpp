// The strict HEX check, and against it the image builder: a file the check accepts for a
// window builds into an image whose written and named bytes are those of the ranges the check
// reported.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "cli/HexCheck.h"
#include "device/FirmwareImage.h"

namespace {

constexpr uint64_t kLargestWindow = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx;
  fuzz::FuzzInput in(data, size);
  const uint8_t windowChoice = in.Byte();
  const uint32_t givenBase = in.U32();
  const uint32_t givenSize = in.U32() % kLargestWindow;
  const std::string text(in.RestText());

  std::string error;
  const auto summary = cli::CheckHexText(text, error);
  if (!summary) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (summary->ranges.empty()) std::abort();  // at least one data record was promised
  for (const cli::AddressRange& range : summary->ranges) {
    if (range.end <= range.begin || cli::RangeText(range).empty()) std::abort();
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
  if (cli::OutsideWindow(*summary, base, window) || window == 0) return 0;

  device::TNamedBytes named;
  const auto image = device::BuildFirmwareEx(base, window, text, error, &named);
  if (!image || image->size() != window || named.size() != window) std::abort();
  // What the check did not see the builder must not have written; and the bytes it names are
  // exactly those of the ranges that flash prints.
  size_t next = 0;
  for (uint64_t offset = 0; offset < window; ++offset) {
    const uint64_t address = base + offset;
    while (next < summary->ranges.size() && summary->ranges[next].end <= address)
      ++next;
    const bool inside = next < summary->ranges.size() && summary->ranges[next].begin <= address;
    if (!inside && (*image)[offset] != 0xFF) std::abort();
    if (inside != named[offset]) std::abort();
  }
  return 0;
}
