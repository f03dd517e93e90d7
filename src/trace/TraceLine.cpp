/*
 * Turns TraceLine values into lines of text and back, and cuts frames out of HID reports.
 * FormatLine writes time, path, sign and content; ParseLine takes them off from the left, NextWord
 * shortening the rest at each step, and leaves the content to a parser for its kind. Since words
 * end at spaces, paths are written with escapes, while strings stand in quotes and come last.
 * Nothing is kept between calls.
 */
#include "trace/TraceLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace tvx::trace {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves out the space, which would end the word, and every byte from 0x7F up, so an encoded path
// is plain ASCII.
bool Printable(unsigned char c) {
  return c > 0x20 && c < 0x7F;
}

// The next word, separated by single or several spaces; empty at the end.
std::string_view NextWord(std::string_view& rest) {
  // Only ' ' separates; a tab stays part of its word. "  12 >" gives "12" and leaves " >". The
  // word points into the caller's text and lives no longer than that.
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // The last word has no space after it: find gives npos, which min turns into the length.
  const size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

bool DecodePath(std::string_view text, std::string& path) {
  path.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // No system's path holds a NUL; where one is cut there, it would name another device.
    if (text[i] == '\0') return false;
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    // Both digits must be there: "a%4" fails at i = 1, as 1 + 2 reaches the size 3, while "a%41"
    // becomes "aA".
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return !path.empty();
}

std::string QuoteText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 0x0F];
    } else {
      quoted += c;  // UTF-8 stays readable
    }
  }
  return quoted + '"';
}

bool UnquoteText(std::string_view text, std::string& out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // A bare quote inside would mean that the text ended earlier and something follows it.
    if (text[i] == '"') return false;
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash at the very end had escaped the closing quote, as in "abc\", so the text is not
    // closed.
    if (++i >= text.size()) return false;
    if (text[i] == '"' || text[i] == '\\') {
      out += text[i];
    } else if (text[i] == 'x' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      return false;
    }
  }
  // The limit counts the decoded bytes: \x0a is one, not four.
  return out.size() <= kMaxStringLength;
}

bool ParseFrame(std::string_view rest, std::vector<uint8_t>& frame) {
  frame.clear();
  for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
    // The size is compared before the byte is added, so a frame of exactly kMaxFrameBytes passes
    // and one more word fails.
    if (word.size() != 2 || frame.size() == kMaxFrameBytes) return false;
    const int high = HexValue(word[0]);
    const int low = HexValue(word[1]);
    if (high < 0 || low < 0) return false;
    frame.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return !frame.empty();
}

// The whole text must be digits that fit 16 bits: "64x" stops before the end, "65536" is out of
// range, and an empty text or a sign is refused.
bool ParseNumber(std::string_view text, uint16_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseCaps(std::string_view rest, platform::HidCaps& caps) {
  const struct {
    std::string_view key;
    uint16_t* value;
  } fields[] = {{"input=", &caps.InputReportByteLength},
                {"output=", &caps.OutputReportByteLength},
                {"feature=", &caps.FeatureReportByteLength}};
  for (const auto& field : fields) {
    const std::string_view word = NextWord(rest);
    // This comparison also covers a missing or short word; without it the substr below would throw
    // when it starts past the word's end.
    if (word.substr(0, field.key.size()) != field.key) return false;
    if (!ParseNumber(word.substr(field.key.size()), *field.value)) return false;
  }
  return NextWord(rest).empty();
}

// Compares with what StringName writes, so both directions share one spelling. A new kind of
// string has to go into this list as well as into that switch.
std::optional<platform::HidString> StringByName(std::string_view name) {
  for (const auto which : {platform::HidString::kManufacturer, platform::HidString::kProduct,
                           platform::HidString::kSerialNumber}) {
    if (name == StringName(which)) return which;
  }
  return std::nullopt;
}

}  // namespace

const char* StringName(platform::HidString which) {
  switch (which) {
    case platform::HidString::kManufacturer:
      return "manufacturer";
    case platform::HidString::kProduct:
      return "product";
    case platform::HidString::kSerialNumber:
      return "serial";
  }
  return "?";
}

// Paths that differ only in letter case get the same key. The cast to unsigned char is needed
// because tolower is undefined for negative values other than EOF.
std::string PathKey(std::string_view path) {
  std::string key(path);
  for (char& c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// Skips the identifier byte and drops the padding after the frame. In a report of 9 bytes, a
// length byte of 5 gives 5 bytes and one of 0 gives 1; a length beyond the report is cut to what
// is there. The result points into the report, so copy it before the buffer is reused.
std::span<const uint8_t> FrameOf(std::span<const uint8_t> report) {
  if (report.size() <= 1) return {};
  const std::span<const uint8_t> frame = report.subspan(1);
  // The length byte counts itself; a frame is never shorter than that byte.
  const size_t length = std::clamp<size_t>(frame[0], 1, std::min(frame.size(), kMaxFrameBytes));
  return frame.first(length);
}

size_t FrameRoom(size_t reportLength) {
  // One byte goes to the identifier. A length of 0 or 1 leaves no room for a frame and sets no
  // limit of its own.
  return reportLength > 1 ? std::min(reportLength - 1, kMaxFrameBytes) : kMaxFrameBytes;
}

bool FrameFitsReport(std::span<const uint8_t> frame, size_t reportLength) {
  // The same clamp as in FrameOf, so a frame cut from a report of this length fits it again, even
  // when its length byte claims more than the report could hold.
  return !frame.empty() && frame.size() == std::clamp<size_t>(frame[0], 1, FrameRoom(reportLength));
}

std::string HexText(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string EncodePath(std::string_view path) {
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is escaped too, so that DecodePath can take each one it meets as the start of an escape.
    if (Printable(byte) && c != '%') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0x0F];
    }
  }
  // A path of one sign would read as the sign of a line without path.
  if (encoded.size() == 1 && std::string_view("><+-:").find(encoded[0]) != std::string_view::npos)
    return std::string("%") + kDigits[encoded[0] >> 4] + kDigits[encoded[0] & 0x0F];
  return encoded;
}

// The line comes without its line break. Without a path the sign follows the time directly, which
// ParseLine accepts for requests and answers only.
std::string FormatLine(const TraceLine& line) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", line.seconds);
  std::string text = seconds;
  if (!line.path.empty()) text += ' ' + EncodePath(line.path);
  switch (line.kind) {
    case LineKind::kRequest:
      return text + " > " + HexText(line.frame);
    case LineKind::kAnswer:
      return text + " < " + HexText(line.frame);
    case LineKind::kPresent:
      return text + " +";
    case LineKind::kGone:
      return text + " -";
    case LineKind::kCaps:
      return text + " : caps input=" + std::to_string(line.caps.InputReportByteLength) +
             " output=" + std::to_string(line.caps.OutputReportByteLength) +
             " feature=" + std::to_string(line.caps.FeatureReportByteLength);
    case LineKind::kString:
      return text + " : " + StringName(line.which) + ' ' + QuoteText(line.text);
  }
  return text;
}

// There are three outcomes: a line; nothing with an empty error, for a blank line or a # comment;
// nothing with a message. Callers have to check error to tell the last two apart.
std::optional<TraceLine> ParseLine(std::string_view text, size_t number, std::string& error) {
  error.clear();
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // written on Windows
  const auto fail = [&](const std::string& what) {
    error = "Zeile " + std::to_string(number) + ": " + what;
    return std::nullopt;
  };
  if (text.size() > kMaxLineLength) return fail("zu lang");
  std::string_view rest = text;
  const std::string_view first = NextWord(rest);
  if (first.empty() || first[0] == '#') return std::nullopt;

  TraceLine line;
  line.number = number;
  // With the fixed format "1e3" is read only up to the e, so the check of end refuses it.
  const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), line.seconds,
                                         std::chars_format::fixed);
  // Written as !(>= 0) so that "nan", which from_chars accepts, fails as well.
  if (ec != std::errc() || end != first.data() + first.size() || !(line.seconds >= 0) ||
      line.seconds > 1e9) {
    return fail("keine Zeit in Sekunden am Anfang");
  }
  std::string_view sign = NextWord(rest);
  // Has to come before the path is decoded, or a lone "+" would be taken for a path.
  if (sign == "+" || sign == "-" || sign == ":") return fail("ohne Gerätepfad");
  if (sign != ">" && sign != "<") {
    if (!DecodePath(sign, line.path)) return fail("kein gültiger Gerätepfad");
    sign = NextWord(rest);
  }
  if (sign == ">" || sign == "<") {
    line.kind = sign == ">" ? LineKind::kRequest : LineKind::kAnswer;
    // Checks only the digits and the number of bytes; whether the length byte agrees is for
    // FrameFitsReport to tell.
    if (!ParseFrame(rest, line.frame)) return fail("kein Bericht aus 1 bis 64 Hex-Bytes");
    return line;
  }
  if (sign == "+" || sign == "-") {
    line.kind = sign == "+" ? LineKind::kPresent : LineKind::kGone;
    if (!NextWord(rest).empty()) return fail("mehr als erwartet nach " + std::string(sign));
    return line;
  }
  if (sign != ":") return fail("weder >, <, +, - noch :");
  const std::string_view what = NextWord(rest);
  if (what == "caps") {
    line.kind = LineKind::kCaps;
    if (!ParseCaps(rest, line.caps)) return fail("caps erwartet input=N output=N feature=N");
    return line;
  }
  const auto which = StringByName(what);
  if (!which) return fail("unbekannte Angabe \"" + std::string(what) + "\"");
  line.kind = LineKind::kString;
  line.which = *which;
  // The rest is taken whole instead of by NextWord, because the quoted text may contain spaces.
  // Anything after the closing quote, even a space, makes the line invalid.
  const size_t quote = rest.find_first_not_of(' ');
  if (quote == std::string_view::npos || !UnquoteText(rest.substr(quote), line.text))
    return fail("Text in Anführungszeichen erwartet");
  return line;
}

}  // namespace tvx::trace
