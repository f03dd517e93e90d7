/*
 * Lists the hidraw nodes below a sysfs root and gives each a path built from where it is attached,
 * not from its current number. ScanHidraw walks the class directory, ReadEntry turns each node
 * into a Candidate using its uevent text and parent directories, and AssignPaths makes the paths
 * unique and sorts the result. The usbDeviceDir stored in an entry is what ReadUsbString later
 * takes to read the device's strings. The functions share no state, and file contents come in
 * through ReadSmallFile, which bounds their size.
 */
#include "platform/hidraw/SysfsHid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <tuple>

#include "platform/hidraw/UniqueFd.h"

namespace tvx::platform::hidraw {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kBusUsb = 0x0003;
// Limits for ReadSmallFile, which refuses a longer file instead of cutting it.
constexpr size_t kMaxUeventBytes = 16 * 1024;
constexpr size_t kMaxStringFileBytes = 4096;

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits from pos on; false when there is none.
bool SkipDigits(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && IsDigit(text[pos]))
    ++pos;
  return pos > start;
}

// For a USB interface directory name like "1-3.2:1.0" the name of its device, "1-3.2";
// empty for any other name.
std::string_view UsbDeviceOfInterface(std::string_view name) {
  size_t pos = 0;
  if (!SkipDigits(name, pos) || pos >= name.size() || name[pos] != '-') return {};
  ++pos;
  if (!SkipDigits(name, pos)) return {};
  // Each ".n" is one more hub port, so "1-3" and "1-3.2.4" both pass as device names.
  while (pos < name.size() && name[pos] == '.') {
    ++pos;
    if (!SkipDigits(name, pos)) return {};
  }
  // In "1-3.2:1.0" this is 5, and the first five characters are returned.
  const size_t colon = pos;
  if (pos >= name.size() || name[pos] != ':') return {};
  ++pos;
  if (!SkipDigits(name, pos) || pos >= name.size() || name[pos] != '.') return {};
  ++pos;
  if (!SkipDigits(name, pos) || pos != name.size()) return {};
  // A view into the caller's string, which has to outlive it.
  return name.substr(0, colon);
}

// Keeps the path free of '#', which separates its parts, and of anything odd a name may hold.
std::string Sanitize(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '.' ||
                      c == '_' || c == ':' || c == '-';
    // One character for one, so different texts can end up equal: "a/b" and "a#b" both give "a_b".
    // AssignPaths tells such paths apart.
    if (!keep) c = '_';
  }
  return out;
}

// Takes the highest four bits first and keeps leading zeros: 0x0B47 gives "0b47".
void AppendHex4(std::string& out, uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
}

bool IsHidrawName(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(), IsDigit);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

// The value of key in a uevent file of KEY=VALUE lines.
std::string_view UeventValue(std::string_view uevent, std::string_view key) {
  while (!uevent.empty()) {
    const size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    // The '=' must follow the key directly, or "HID_ID" would also match a line for a longer key
    // that starts with it. The size test keeps that index inside the line.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    uevent.remove_prefix(end + 1);
  }
  // A missing key and an empty value look the same to the caller.
  return {};
}

struct Candidate {
  HidrawEntry entry;
  std::string location;  // where the interface sits; the path's last part
};

std::optional<Candidate> ReadEntry(const fs::path& classEntry, const std::string& node) {
  std::error_code ec;
  // Resolves the symbolic link, so that the parent directories below are those of the device tree
  // and not of the class directory.
  const fs::path hidDir = fs::canonical(classEntry / "device", ec);
  if (ec) return std::nullopt;
  const std::optional<std::string> uevent = ReadSmallFile(hidDir / "uevent", kMaxUeventBytes);
  if (!uevent) return std::nullopt;
  const std::optional<HidId> id = ParseHidId(UeventValue(*uevent, "HID_ID"));
  if (!id) return std::nullopt;

  Candidate candidate;
  HidrawEntry& entry = candidate.entry;
  entry.vendorId = id->vendorId;
  entry.productId = id->productId;
  entry.node = node;
  entry.hidNode = hidDir.filename().string();
  entry.hidDir = hidDir;

  // The port chain and interface stay the same when the station re-enumerates; the hidraw
  // minor, the HID node's counter and the USB device number do not.
  const fs::path parent = hidDir.parent_path();
  // Has to be a named string: usbDevice is a view into it, as phys is into uevent.
  const std::string parentName = parent.filename().string();
  const std::string_view usbDevice = UsbDeviceOfInterface(parentName);
  const std::string_view phys = UeventValue(*uevent, "HID_PHYS");
  // The directory names count only when the bus field says USB and the directory above carries the
  // device's own name. "1-3.2:1.0" inside "1-3.2" gives the location "usb-1-3.2:1.0".
  if (id->bus == kBusUsb && !usbDevice.empty() &&
      parent.parent_path().filename().string() == usbDevice) {
    candidate.location = "usb-" + parentName;
    entry.usbDeviceDir = parent.parent_path();
  } else if (!phys.empty()) {
    candidate.location = "phys-" + Sanitize(phys);
  } else {
    candidate.location = "node-" + Sanitize(parentName);
  }
  return candidate;
}

// Gives for example "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0".
std::string BasePath(const Candidate& candidate) {
  std::string path = "hid#vid_";
  AppendHex4(path, candidate.entry.vendorId);
  path += "&pid_";
  AppendHex4(path, candidate.entry.productId);
  path += '#';
  path += candidate.location;
  return path;
}

// Two interfaces that would share a path (Open compares without regard to case) get "#2",
// "#3" in an order that does not depend on the order the directory lists them in.
std::vector<HidrawEntry> AssignPaths(std::vector<Candidate> candidates) {
  struct Keyed {
    std::string folded;
    std::string parent;
    // Counters and minors compare by value: a longer hexadecimal or decimal name is larger.
    size_t hidNodeLength;
    std::string hidNode;
    size_t nodeLength;
    std::string node;
    // Points into candidates, which must not grow or be moved from while keyed is in use.
    Candidate* candidate;
    // Compared from left to right, so each length decides before its name does: "hidraw9" comes
    // before "hidraw10" because 7 is less than 8.
    auto Key() const { return std::tie(folded, parent, hidNodeLength, hidNode, nodeLength, node); }
  };
  std::vector<Keyed> keyed;
  keyed.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    HidrawEntry& entry = candidate.entry;
    entry.path = BasePath(candidate);
    keyed.push_back({Lower(entry.path), entry.hidDir.parent_path().string(), entry.hidNode.size(),
                     entry.hidNode, entry.node.size(), entry.node, &candidate});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return a.Key() < b.Key(); });
  for (size_t i = 0, same = 1; i < keyed.size(); ++i) {
    // Counts the position within a run of equal folded paths. Three equal ones get 1, 2 and 3, so
    // the first keeps its plain path. The folded copies were taken before any suffix, so adding
    // one does not disturb the comparison.
    same = i > 0 && keyed[i].folded == keyed[i - 1].folded ? same + 1 : 1;
    if (same > 1) {
      std::string& path = keyed[i].candidate->entry.path;
      path += '#';
      path += std::to_string(same);
    }
  }

  std::vector<HidrawEntry> entries;
  entries.reserve(candidates.size());
  // Only now may the entries be moved out, since the loop above still wrote to them through keyed.
  for (Candidate& candidate : candidates)
    entries.push_back(std::move(candidate.entry));
  std::sort(entries.begin(), entries.end(),
            [](const HidrawEntry& a, const HidrawEntry& b) { return a.path < b.path; });
  return entries;
}

// Length of the valid UTF-8 sequence at text[pos] and whether it needs a surrogate pair in
// UTF-16; 0 when the bytes there are no valid UTF-8.
size_t Utf8Sequence(std::string_view text, size_t pos, bool& pair) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  // The caller guarantees that pos is inside text.
  const uint8_t lead = byte(0);
  size_t length;
  uint32_t point;
  if (lead < 0x80) {
    pair = false;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    // Continuation bytes 80 to BF, the leads C0 and C1, which could only start overlong forms, and
    // F5 to FF, which lie beyond Unicode.
    return 0;
  }
  // Tested before the loop, which would otherwise read past the end of a sequence that is cut off.
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points beyond Unicode.
  if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
      (point >= 0xD800 && point <= 0xDFFF)) {
    return 0;
  }
  pair = point > 0xFFFF;
  return length;
}

}  // namespace

std::optional<HidId> ParseHidId(std::string_view value) {
  uint32_t fields[3];
  for (size_t i = 0; i < 3; ++i) {
    // The last field takes all that is left, so a fourth field fails below, where from_chars stops
    // at its colon. Eight hexadecimal digits at most always fit in 32 bits.
    const size_t end = i < 2 ? value.find(':') : value.size();
    if (end == std::string_view::npos || end == 0 || end > 8) return std::nullopt;
    const char* first = value.data();
    const auto [last, error] = std::from_chars(first, first + end, fields[i], 16);
    // Requires every character to be a digit, and rejects a number above 16 bits instead of
    // cutting it: "000016D0" passes as 0x16D0, "00010000" does not.
    if (error != std::errc() || last != first + end || fields[i] > 0xFFFF) return std::nullopt;
    value.remove_prefix(i < 2 ? end + 1 : end);
  }
  return HidId{static_cast<uint16_t>(fields[0]), static_cast<uint16_t>(fields[1]),
               static_cast<uint16_t>(fields[2])};
}

std::vector<HidrawEntry> ScanHidraw(const fs::path& sysfsRoot) {
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(sysfsRoot / "class" / "hidraw", ec);
  // The error_code overloads keep file system errors from throwing. A missing class directory
  // gives an empty list, and an error midway keeps the entries found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsHidrawName(name)) continue;
    if (std::optional<Candidate> candidate = ReadEntry(it->path(), name)) {
      candidates.push_back(std::move(*candidate));
    }
  }
  return AssignPaths(std::move(candidates));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string TruncateUtf16(std::string_view text, size_t maxUnits) {
  std::string out;
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    bool pair = false;
    const size_t length = Utf8Sequence(text, pos, pair);
    const size_t needed = pair ? 2 : 1;
    // Decided before anything is appended, so a character is kept whole or dropped. With room for
    // 3 units and two characters of 2 units each, only the first is kept.
    if (units + needed > maxUnits) break;
    // Skips a single byte and tries again at the next, so a valid character after a bad byte
    // survives. The pair flag is still false here, which makes each replacement count as one unit.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
    units += needed;
  }
  return out;
}

bool ReadUsbString(const fs::path& usbDeviceDir, HidString which, std::string& text) {
  if (usbDeviceDir.empty()) return false;
  const char* name = "serial";
  switch (which) {
    case HidString::kManufacturer:
      name = "manufacturer";
      break;
    case HidString::kProduct:
      name = "product";
      break;
    case HidString::kSerialNumber:
      name = "serial";
      break;
  }
  // On failure text keeps what it held before.
  std::optional<std::string> contents = ReadSmallFile(usbDeviceDir / name, kMaxStringFileBytes);
  if (!contents) return false;
  // Drops the line end, so that it neither reaches the user nor counts towards the limit.
  while (!contents->empty() && (contents->back() == '\n' || contents->back() == '\r')) {
    contents->pop_back();
  }
  text = TruncateUtf16(*contents, kMaxStringUnits);
  return true;
}

std::optional<std::string> ReadSmallFile(const fs::path& file, size_t maxBytes) {
  // O_NONBLOCK: a FIFO where an attribute should be must not stall the scan.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) return std::nullopt;
  struct stat status {};
  // Checks the file that was opened, not the path, which could name something else by now.
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  // sysfs gives every attribute the size of a page: read until the end instead.
  std::string contents(maxBytes + 1, '\0');
  size_t used = 0;
  while (used < contents.size()) {
    const ssize_t n = ::read(fd.Get(), contents.data() + used, contents.size() - used);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it took any data, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    used += static_cast<size_t>(n);
  }
  // The buffer holds one byte more than allowed, and filling it shows that the file is too long:
  // with a limit of 4096, reading 4097 bytes gives nullopt.
  if (used > maxBytes) return std::nullopt;
  contents.resize(used);
  return contents;
}

}  // namespace tvx::platform::hidraw
