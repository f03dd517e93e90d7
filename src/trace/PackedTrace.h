#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A recording packed into lines of text that travel anywhere a text does (a mail, a forum):
// deflated, then Base64 in lines of 76 characters. A report carries its recording so.
namespace tvx::trace {

// The line that opens a packed recording; the Base64 lines follow it to the end of the file.
inline constexpr std::string_view kPackedMark = "# Aufzeichnung, gepackt (zlib, Base64):";

std::string PackTrace(std::string_view text);

// The recording again; nullopt with a German reason when the lines are not Base64 of a deflated
// text, or it would unpack to more than maxBytes.
std::optional<std::string> UnpackTrace(std::string_view lines, uint64_t maxBytes,
                                       std::string& error);

// A recording as a file holds it: the packed part unpacked in place of its lines, the rest as
// it stands. nullopt with the reason when the packed part is broken.
std::optional<std::string> RecordingText(std::string_view file, uint64_t maxBytes,
                                         std::string& error);

}  // namespace tvx::trace
