#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HidBackend.h"

namespace tvx::trace {

// One line of a trace, as written and as read back:
//   <seconds> <path> > <frame>          a report to the station
//   <seconds> <path> < <frame>          a report from it
//   <seconds> <path> +                  the station is there: at the top, present from the start;
//                                       further down, arrived (a notice)
//   <seconds> <path> -                  the station left the bus (a notice)
//   <seconds> <path> : caps input=65 output=65 feature=0
//   <seconds> <path> : product "text"   (manufacturer, product, serial)
// The frame is the report without its identifier byte, as many bytes as its length byte says,
// in lower-case hex pairs. Lines written before traces named their station have no path: they
// are all of one station. Blank lines and lines starting with '#' are comments.
enum class LineKind { kRequest, kAnswer, kPresent, kGone, kCaps, kString };

struct TraceLine {
  size_t number = 0;  // in the file, from 1
  double seconds = 0;
  std::string path;  // empty in a line without one
  LineKind kind = LineKind::kRequest;
  std::vector<uint8_t> frame;                                 // kRequest, kAnswer
  platform::HidCaps caps;                                     // kCaps
  platform::HidString which = platform::HidString::kProduct;  // kString
  std::string text;                                           // kString
};

// The first line of a trace says what made it: "# Aufgezeichnet mit tvxboot 1.0.10 ...".
inline constexpr std::string_view kHeaderMark = "# Aufgezeichnet mit ";

// Bounds on what a trace may hold; a file past them is refused, not read in part.
inline constexpr size_t kMaxLineLength = 4096;
inline constexpr size_t kMaxStringLength = 1024;
inline constexpr size_t kMaxFrameBytes = 64;

// The line without its end.
std::string FormatLine(const TraceLine& line);

// nullopt for a comment or a blank line; error not empty when the line is malformed.
std::optional<TraceLine> ParseLine(std::string_view text, size_t number, std::string& error);

// A report's frame: from the byte after the identifier, as long as its length byte says (at
// least that byte, at most 64 bytes and what the report holds). Empty for a report of one byte.
std::span<const uint8_t> FrameOf(std::span<const uint8_t> report);
// The most bytes FrameOf takes from a report of reportLength bytes (its identifier byte counted),
// as a station's caps give that length; a length below 2 says nothing, leaving the 64 bytes.
size_t FrameRoom(size_t reportLength);
// True when FrameOf gives this frame for some report of reportLength bytes.
bool FrameFitsReport(std::span<const uint8_t> frame, size_t reportLength);
// "05 01 aa bb".
std::string HexText(std::span<const uint8_t> bytes);

// How a path stands in a line: space, '%' and anything unprintable as %XX.
std::string EncodePath(std::string_view path);

const char* StringName(platform::HidString which);

// A device path as the system compares it: without regard to letter case.
std::string PathKey(std::string_view path);

}  // namespace tvx::trace
