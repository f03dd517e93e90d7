/*
 * Turns a StationState into JSON text and back, with German error texts that name the path of the
 * bad field. One list of keys per section serves both directions: Writer runs over it to save,
 * Reader to load, so both use the same names. Loading parses first, then reads the station, then
 * the EEPROM records, which need the sector table and the memory window in place. The readers
 * throw FieldError on bad input, and Apply turns that into false and a text. FromJson works on a
 * copy, while the StationJson methods write straight into the caller's state.
 */
#include "sim/StationJson.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "sim/Protocol.h"
#include "sim/Records.h"
#include "sim/StateStore.h"

namespace tvx::sim {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Fills the text from the right, lowest four bits first. The width is fixed, so digits that do not
// fit are dropped: 0x12345 in 4 digits gives "2345". digits must not be negative, since the cast
// to size_t would make it a huge length.
std::string UpperHex(uint64_t value, int digits) {
  std::string text(static_cast<size_t>(digits), '0');
  for (auto it = text.rbegin(); it != text.rend(); ++it, value >>= 4)
    *it = kHexDigits[value & 0xF];
  return text;
}

namespace {

// Keys stay in the order they are written, so that a user's diff of two saves is readable.
using Json = nlohmann::ordered_json;

// Furthest a sector may end behind flashBase, 64 MiB; CheckSectors enforces it.
constexpr uint64_t kMaxWindow = uint64_t{64} << 20;
// One past the last 32-bit address, so a sector may end exactly here.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr size_t kMaxHandheldEeprom = 0x10000;  // addressed by a 16-bit offset
// A station lists 16 network children; every handheld is a file in the folder and a table
// entry to search, so a folder with thousands of them would take minutes to load.
constexpr size_t kMaxWirelessHandhelds = 64;
// Counted in bytes, as it is compared with std::string::size(): an umlaut in UTF-8 takes two.
constexpr size_t kWirelessNameSize = proto::kWirelessModuleVersionSize - 2;

// ---- Text forms ----------------------------------------------------------------------------

std::string HexAddress(uint32_t value) {
  // The prefix matters for reading back: UnsignedValue takes a string without it as decimal, so
  // "40008000" would become another address.
  return "0x" + UpperHex(value, 8);
}

// Two digits per byte, high half first: {0x0A, 0xFF} gives "0AFF", and no bytes give an empty
// text. HexBytesValue is the inverse.
std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

// Accepts both cases, though the writers here use upper case only. -1 marks a character that is no
// hex digit, so callers must test the sign before they shift the result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sixteen digits fill 64 bits exactly, so the length check is also the overflow check. On false,
// value may hold the digits read so far.
bool ParseHex(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because an unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a final 5 just reaches the 64-bit maximum and passes; a
    // final 6 lowers the quotient to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// ---- Reading fields ------------------------------------------------------------------------

// Thrown by the readers below and caught where station.json is read: the path of the field and
// what is wrong with it.
struct FieldError {
  std::string message;
};

// An empty path stands for the document itself, and the text then goes out without a prefix.
// Because this does not return, callers can use the value right after their check without an else.
[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw FieldError{path.empty() ? what : path + ": " + what};
}

// Join("sectors[2]", "size") gives "sectors[2].size"; fields at the top level pass an empty path
// and get the bare key.
std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Element(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

// nullptr means the key is absent. A key with the value null is present, so it reaches the type
// checks and is refused instead of counting as left out. The pointer refers into object and must
// not outlive it.
const Json* Find(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Takes a JSON number or a string in decimal or 0x-hex, so the addresses that ToJson writes as hex
// text can be read back. max is inclusive.
uint64_t UnsignedValue(const Json& value, const std::string& path, uint64_t max) {
  uint64_t result = 0;
  // Must come before the is_number_integer test, which is also true for unsigned numbers. The
  // parser stores whole numbers from 0 up as unsigned, so what is left for the next branch is
  // negative.
  if (value.is_number_unsigned()) {
    result = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    Fail(path, "darf nicht negativ sein");
  } else if (value.is_number_float()) {
    Fail(path, "muss eine ganze Zahl sein");
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // A bare "0x" is not taken as hex; it goes to ParseDecimal, which fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!(hex ? ParseHex(std::string_view(text).substr(2), result) : ParseDecimal(text, result)))
      Fail(path, "'" + text + "' ist keine Zahl (dezimal oder 0x-hex)");
  } else {
    Fail(path, std::string("muss eine Zahl sein, nicht ") + value.type_name());
  }
  // The parsers only guard 64 bits; the width of the target field is enforced here. 300 for a
  // uint8_t field fails against 255.
  if (result > max) {
    Fail(path, std::to_string(result) + " ist zu groß (höchstens " + std::to_string(max) + ")");
  }
  return result;
}

// Only true and false count; 0 and 1 are refused. As a plain function it is preferred over the
// unsigned template below, which would also match bool.
void ReadValue(const Json& value, const std::string& path, bool& out) {
  if (!value.is_boolean()) Fail(path, "muss true oder false sein");
  out = value.get<bool>();
}

void ReadValue(const Json& value, const std::string& path, std::string& out) {
  if (!value.is_string()) Fail(path, "muss ein Text sein");
  out = value.get<std::string>();
}

template <typename T>
requires std::is_integral_v<T> && std::is_unsigned_v<T>
void ReadValue(const Json& value, const std::string& path, T& out) {
  // The type's own maximum is the limit, so the cast cannot lose bits.
  out = static_cast<T>(UnsignedValue(value, path, std::numeric_limits<T>::max()));
}

// Signed fields take JSON numbers only, not the hex or decimal strings that unsigned fields
// accept.
template <typename T>
requires std::is_integral_v<T> && std::is_signed_v<T>
void ReadValue(const Json& value, const std::string& path, T& out) {
  constexpr auto kMin = std::numeric_limits<T>::min();
  constexpr auto kMax = std::numeric_limits<T>::max();
  const std::string range = " (" + std::to_string(kMin) + " bis " + std::to_string(kMax) + ")";
  // Large unsigned values are caught before get<int64_t>, where one above the int64_t range would
  // turn negative. For an int8_t, 200 stops here, while -129 passes on to the range check below.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(kMax)) Fail(path, "zu groß" + range);
  } else if (!value.is_number_integer()) {
    Fail(path, "muss eine ganze Zahl sein" + range);
  }
  const int64_t number = value.get<int64_t>();
  if (number < kMin || number > kMax) Fail(path, "außerhalb" + range);
  out = static_cast<T>(number);
}

// Plain digit pairs without prefix or separators: "0AFF" gives {0x0A, 0xFF}, and "0x0A" fails at
// character 1, counted from 0. An empty text is valid and gives no bytes.
Bytes HexBytesValue(const Json& value, const std::string& path) {
  if (!value.is_string()) Fail(path, "muss ein Text aus Hex-Ziffern sein");
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() % 2 != 0) Fail(path, "ungerade Zahl von Hex-Ziffern");
  Bytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      Fail(path,
           "Zeichen " + std::to_string(high < 0 ? 2 * i : 2 * i + 1) + " ist keine Hex-Ziffer");
    }
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Any length is accepted here. A field with a limit must be checked by its caller, as
// ReadWirelessHandhelds does for the EEPROM.
void ReadValue(const Json& value, const std::string& path, Bytes& out) {
  out = HexBytesValue(value, path);
}

template <size_t N>
void ReadValue(const Json& value, const std::string& path, std::array<uint8_t, N>& out) {
  // Decoded into a buffer first, so out keeps its old bytes when the text is malformed or has the
  // wrong length. A fixed array needs exactly N bytes; shorter input is not padded.
  const Bytes bytes = HexBytesValue(value, path);
  if (bytes.size() != N) {
    Fail(path, std::to_string(bytes.size()) + " Bytes statt " + std::to_string(N));
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
}

// A field missing from the text keeps the value it has.
template <typename T>
void Read(const Json& object, std::string_view key, const std::string& path, T& out) {
  if (const Json* value = Find(object, key)) ReadValue(*value, Join(path, key), out);
}

// For top-level keys only, since the error path is the key alone. nullptr means the section is
// absent; a value of another type throws.
const Json* Section(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value != nullptr && !value->is_object()) Fail(std::string(key), "muss ein Objekt sein");
  return value;
}

// ---- The fields of each part, once for writing and reading ---------------------------------

template <typename Value>
struct IsByteArray : std::false_type {};
// Matches byte arrays of any length, which Writer needs to tell them from other values.
template <size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};

// Adds one key per call to object, in the order of the field list. It holds a reference, so the
// object must outlive it.
struct Writer {
  Json& object;
  template <typename Value>
  void operator()(std::string_view key, const Value& value) const {
    // Without this branch the library would store bytes as a list of numbers, which HexBytesValue
    // refuses on loading.
    if constexpr (std::is_same_v<Value, Bytes> || IsByteArray<Value>::value) {
      object[std::string(key)] = HexBytes(value);
    } else {
      object[std::string(key)] = value;
    }
  }
};

// Read picks the ReadValue overload from the member's type, so a field's type decides which JSON
// forms it accepts. Both members are references: the path string must live as long as the Reader.
struct Reader {
  const Json& object;
  const std::string& path;
  template <typename Value>
  void operator()(std::string_view key, Value& value) const {
    Read(object, key, path, value);
  }
};

// Record is deduced as const when writing and non-const when reading, so one list serves both. The
// keys are the file format: after a rename, the value under the old key is skipped without an
// error and the field keeps what it had.
template <typename Record, typename Visit>
void SecurityFields(Record& r, Visit&& f) {
  f("maxWorkingTemperature", r.maxWorkingTemperature);
  f("coolingTemperature", r.coolingTemperature);
  f("highCurrentLimit", r.highCurrentLimit);
  f("useForProduction", r.useForProduction);
  f("code", r.code);
}

template <typename Record, typename Visit>
void SettingsFields(Record& r, Visit&& f) {
  f("defaultSpeedSteps", r.defaultSpeedSteps);
  f("enableRailCom", r.enableRailCom);
  f("enableBitModifyOnLongAddress", r.enableBitModifyOnLongAddress);
  f("keyStopMode", r.keyStopMode);
  f("programmingType", r.programmingType);
  f("wirelessLostMode", r.wirelessLostMode);
  f("wirelessLostTime", r.wirelessLostTime);
  f("channelCount", r.channelCount);
  f("reserved", r.reserved);
}

template <typename Record, typename Visit>
void DccSettingsFields(Record& r, Visit&& f) {
  f("startupResetPackageCount", r.startupResetPackageCount);
  f("continueResetPackageCount", r.continueResetPackageCount);
  f("programPackageCount", r.programPackageCount);
  f("bitVerifyToOne", r.bitVerifyToOne);
  f("externalScdIncrement", r.externalScdIncrement);
  f("internalScdIncrement", r.internalScdIncrement);
  f("externalScdLimit", r.externalScdLimit);
  f("internalScdLimit", r.internalScdLimit);
  f("programmingScdLimit", r.programmingScdLimit);
}

template <typename State, typename Visit>
void SystemStateFields(State& s, Visit&& f) {
  f("current", s.current);
  f("filteredCurrent", s.filteredCurrent);
  f("temperature", s.temperature);
  f("centralState", s.centralState);
  f("centralStateEx", s.centralStateEx);
  f("lastXBusAddress", s.lastXBusAddress);
  f("lastRssi", s.lastRssi);
  f("lastLqi", s.lastLqi);
  f("activeChannel", s.activeChannel);
  f("lastNetworkAddress", s.lastNetworkAddress);
}

template <typename State, typename Visit>
void RailComFields(State& s, Visit&& f) {
  f("state", s.state);
  f("reserved", s.reserved);
  f("address", s.address);
  f("temperature", s.temperature);
  f("speed", s.speed);
}

// The list carries no limits; ReadStation checks the length of the name afterwards.
template <typename State, typename Visit>
void WirelessModuleFields(State& s, Visit&& f) {
  f("version", s.version);
  f("name", s.name);
}

// Everything but the flash, which has a file of its own.
template <typename State, typename Visit>
void WirelessHandheldFields(State& h, Visit&& f) {
  // Also the key by which ReadWirelessHandhelds matches an entry to a known handheld; it has read
  // this field once before the list runs, and reads the same value again here.
  f("networkAddress", h.networkAddress);
  f("macAddress", h.macAddress);
  f("eeprom", h.eeprom);
  f("resourceOffset", h.resourceOffset);
  f("flashValid", h.flashValid);
  f("resourceVersion", h.resourceVersion);
  f("resourceRequiredVersion", h.resourceRequiredVersion);
  f("cpuType", h.cpuType);
  f("softwareVersion", h.softwareVersion);
  f("adcPosition", h.adcPosition);
  f("adcBattery", h.adcBattery);
  f("numberButtons", h.numberButtons);
  f("functionButtons", h.functionButtons);
  f("position", h.position);
  f("lqi", h.lqi);
  f("rssi", h.rssi);
  f("testMode", h.testMode);
  f("displayMask", h.displayMask);
  f("brightness", h.brightness);
  f("contrast", h.contrast);
  f("symbols", h.symbols);
  f("symbolGroups", h.symbolGroups);
  f("uiLockTime", h.uiLockTime);
  f("resets", h.resets);
}

// The handheld's memory is not in this list, so it is neither saved here nor changed by reading.
template <typename State, typename Visit>
void CableHandheldFields(State& c, Visit&& f) {
  f("present", c.present);
  f("xbusVersion", c.xbusVersion);
  f("xbusSubVersion", c.xbusSubVersion);
  f("softwareVersion", c.softwareVersion);
  f("testMode", c.testMode);
  f("bootMode", c.bootMode);
  f("blockOpen", c.blockOpen);
  f("pendingBlock", c.pendingBlock);
  f("blocksWritten", c.blocksWritten);
  f("blocksRejected", c.blocksRejected);
  f("resets", c.resets);
}

// Callers name State explicitly, as in Object<RailCom>. That fixes the type of the function
// pointer, from which the compiler picks the matching instance of the field template.
template <typename State>
Json Object(const State& state, void (*fields)(const State&, Writer&&)) {
  Json object = Json::object();
  fields(state, Writer{object});
  return object;
}

// A whole section: missing keeps the caller's value, present overwrites the fields it names.
template <typename State>
void ReadSection(const Json& root, std::string_view key, State& state,
                 void (*fields)(State&, Reader&&)) {
  // Fields are stored one by one, so when a later one throws, the earlier ones have already
  // changed state.
  if (const Json* section = Section(root, key)) {
    const std::string path(key);
    fields(state, Reader{*section, path});
  }
}

// ---- The station ---------------------------------------------------------------------------

SectorSpec ReadSector(const Json& value, const std::string& path) {
  if (!value.is_object()) Fail(path, "muss ein Objekt sein");
  // These three have no sensible default. The number may be left out, and a missing permission
  // flag means that the permission is not given.
  for (const char* required : {"index", "address", "size"}) {
    if (Find(value, required) == nullptr) Fail(Join(path, required), "fehlt");
  }
  SectorSpec sector;
  Read(value, "index", path, sector.index);
  Read(value, "number", path, sector.number);
  Read(value, "address", path, sector.address);
  Read(value, "size", path, sector.size);
  bool readable = false;
  bool writeable = false;
  bool eraseable = false;
  Read(value, "readable", path, readable);
  Read(value, "writeable", path, writeable);
  Read(value, "eraseable", path, eraseable);
  // Packs the three flags into the bit mask that ToJson takes apart again.
  sector.permissions =
      static_cast<uint8_t>((readable ? proto::kReadable : 0) | (writeable ? proto::kWriteable : 0) |
                           (eraseable ? proto::kEraseable : 0));
  // The uint8_t field already caps the index at 255, the EEPROM's, so only 0 is left to refuse.
  if (sector.index == 0) Fail(Join(path, "index"), "muss zwischen 1 und 255 liegen");
  if (sector.size == 0) Fail(Join(path, "size"), "muss größer als 0 sein");
  return sector;
}

// The memory window must be one piece the simulator can hold: sectors inside it, apart.
void CheckSectors(const std::vector<SectorSpec>& sectors, uint32_t flashBase) {
  if (sectors.empty()) Fail("sectors", "die Station braucht mindestens einen Sektor");
  for (size_t i = 0; i < sectors.size(); ++i) {
    const SectorSpec& s = sectors[i];
    const std::string path = Element("sectors", i);
    // Computed in 64 bits: 0xFFFFF000 + 0x1000 is 0x100000000 here but would wrap to 0 in 32 bits
    // and pass the checks below.
    const uint64_t end = uint64_t{s.address} + s.size;
    if (s.address < flashBase) {
      Fail(Join(path, "address"),
           HexAddress(s.address) + " liegt vor flashBase " + HexAddress(flashBase));
    }
    if (end > kAddressSpace) Fail(Join(path, "size"), "reicht über 0xFFFFFFFF hinaus");
    // Cannot go below zero, as the address was checked against flashBase above. With flashBase
    // 0x40008000, a sector may end at 0x44008000 at the latest.
    if (end - flashBase > kMaxWindow) {
      Fail(Join(path, "size"), "der Sektor endet mehr als 64 MiB hinter flashBase");
    }
    // Looking only at earlier entries compares each pair once, and the error names the later of
    // the two.
    for (size_t j = 0; j < i; ++j) {
      const SectorSpec& other = sectors[j];
      if (other.index == s.index) {
        Fail(Join(path, "index"),
             std::to_string(s.index) + " gibt es schon in " + Element("sectors", j));
      }
      // Ends are exclusive, so neighbours may touch: a sector ending at 0x40009000 and one
      // starting there do not overlap.
      if (s.address < uint64_t{other.address} + other.size && other.address < end) {
        Fail(path, "überschneidet sich mit " + Element("sectors", j));
      }
    }
  }
}

void ReadSectors(const Json& root, StationState& station) {
  // A list in the text replaces the whole table; sectors are not merged by index. It is built
  // aside, so a bad entry leaves the old table alone.
  if (const Json* value = Find(root, "sectors")) {
    if (!value->is_array()) Fail("sectors", "muss eine Liste sein");
    std::vector<SectorSpec> sectors;
    for (size_t i = 0; i < value->size(); ++i)
      sectors.push_back(ReadSector((*value)[i], Element("sectors", i)));
    station.sectors = std::move(sectors);
  }
  // Runs even without a list in the text, because a new flashBase alone can leave the existing
  // sectors outside the window.
  CheckSectors(station.sectors, station.flashBase);
  // By index, the EEPROM (255) last, as the station lists them.
  std::stable_sort(station.sectors.begin(), station.sectors.end(),
                   [](const SectorSpec& a, const SectorSpec& b) { return a.index < b.index; });
}

void ReadWirelessHandhelds(const Json& root, StationState& station) {
  // Without the key the handhelds stay as they are. With it, the list in the text decides which
  // exist and in what order: one that is not named is dropped, and an empty list removes all.
  const Json* value = Find(root, "wirelessHandhelds");
  if (value == nullptr) return;
  if (!value->is_array()) Fail("wirelessHandhelds", "muss eine Liste sein");
  if (value->size() > kMaxWirelessHandhelds) {
    Fail("wirelessHandhelds", "mehr als " + std::to_string(kMaxWirelessHandhelds) + " Handregler");
  }
  std::vector<WirelessHandheldState> handhelds;
  for (size_t i = 0; i < value->size(); ++i) {
    const Json& entry = (*value)[i];
    const std::string path = Element("wirelessHandhelds", i);
    if (!entry.is_object()) Fail(path, "muss ein Objekt sein");
    if (Find(entry, "networkAddress") == nullptr) Fail(Join(path, "networkAddress"), "fehlt");
    uint16_t networkAddress = 0;
    // Read ahead of the other fields, because the address decides which known handheld the entry
    // starts from.
    Read(entry, "networkAddress", path, networkAddress);
    for (size_t j = 0; j < handhelds.size(); ++j) {
      if (handhelds[j].networkAddress == networkAddress) {
        Fail(Join(path, "networkAddress"),
             UpperHex(networkAddress, 4) + " gibt es schon in " + Element("wirelessHandhelds", j));
      }
    }
    // A handheld the caller knows keeps what the text leaves out, its flash above all.
    const auto known = std::find_if(
        station.wirelessHandhelds.begin(), station.wirelessHandhelds.end(),
        [&](const WirelessHandheldState& h) { return h.networkAddress == networkAddress; });
    // A copy, so station's own list stays untouched until all entries have been read.
    WirelessHandheldState handheld =
        known != station.wirelessHandhelds.end() ? *known : WirelessHandheldState{};
    WirelessHandheldFields(handheld, Reader{entry, path});
    // 0x10000 bytes are allowed, which puts the last one at offset 0xFFFF.
    if (handheld.eeprom.size() > kMaxHandheldEeprom) {
      Fail(Join(path, "eeprom"), "mehr als " + std::to_string(kMaxHandheldEeprom) + " Bytes");
    }
    handhelds.push_back(std::move(handheld));
  }
  station.wirelessHandhelds = std::move(handhelds);
}

// Everything but the EEPROM records, which live in the memory window.
void ReadStation(const Json& root, StationState& station) {
  if (!root.is_object()) Fail("", "muss ein JSON-Objekt sein");
  // A string here is hex even without 0x, unlike in other fields, because ToJson writes the serial
  // as bare digits: "00000100" is 256. A JSON number is taken at its value.
  if (const Json* serial = Find(root, "usbSerial")) {
    uint64_t value = 0;
    if (serial->is_string()) {
      std::string_view text = serial->get_ref<const std::string&>();
      if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
      // Eight digits fit 32 bits, so the cast below loses nothing. An empty text fails in
      // ParseHex.
      if (text.size() > 8 || !ParseHex(text, value))
        Fail("usbSerial", "muss bis zu acht Hex-Ziffern haben, etwa \"0000012A\"");
    } else {
      value = UnsignedValue(*serial, "usbSerial", std::numeric_limits<uint32_t>::max());
    }
    station.usbSerial = static_cast<uint32_t>(value);
  }
  Read(root, "manufacturer", "", station.manufacturer);
  Read(root, "description", "", station.description);
  Read(root, "bootloaderVersion", "", station.bootloaderVersion);
  Read(root, "firmwareVersion", "", station.firmwareVersion);
  if (const Json* mode = Find(root, "mode")) {
    std::string text;
    ReadValue(*mode, "mode", text);
    if (text != "application" && text != "bootloader")
      Fail("mode", "'" + text + "' ist weder \"application\" noch \"bootloader\"");
    station.inBootloader = text == "bootloader";
  }
  Read(root, "firmwareValid", "", station.firmwareValid);
  // Must precede ReadSectors, which checks the sectors against this base.
  Read(root, "flashBase", "", station.flashBase);
  ReadSectors(root, station);
  Read(root, "autoInformFlags", "", station.autoInformFlags);
  ReadSection(root, "systemState", station.systemState, SystemStateFields);
  ReadSection(root, "railCom", station.railCom, RailComFields);
  // The length is checked only when the text has this section, so a name the caller already holds
  // cannot make an unrelated text fail.
  if (Section(root, "wirelessModule") != nullptr) {
    ReadSection(root, "wirelessModule", station.wirelessModule, WirelessModuleFields);
    if (station.wirelessModule.name.size() > kWirelessNameSize)
      Fail("wirelessModule.name", "länger als " + std::to_string(kWirelessNameSize) + " Bytes");
  }
  ReadWirelessHandhelds(root, station);
  ReadSection(root, "cableHandheld", station.cableHandheld, CableHandheldFields);
}

void RequireEeprom(const StationState& station, std::string_view key, uint32_t offset,
                   size_t size) {
  // Called only for records the text names, so a station without EEPROM still loads as long as its
  // text has none.
  const SectorSpec* eeprom = Eeprom(station);
  if (eeprom == nullptr) Fail(std::string(key), "die Station hat kein EEPROM (Sektor 255)");
  if (eeprom->size < offset + size) {
    Fail(std::string(key), "das EEPROM ist zu klein für diesen Datensatz");
  }
}

// The records go into the EEPROM bytes of the memory window. A record the text names only in
// part keeps the other fields the memory holds.
void ReadRecords(const Json& root, StationState& station) {
  if (const Json* serial = Find(root, "serialNumber")) {
    uint32_t value = 0;
    ReadValue(*serial, "serialNumber", value);
    RequireEeprom(station, "serialNumber", proto::kEepromSerialNumber, 4);
    WriteSerialNumber(station, value);
  }
  if (Section(root, "security") != nullptr) {
    RequireEeprom(station, "security", proto::kEepromSecurity, proto::kSecuritySize);
    // Starting from the record in memory is what keeps the unnamed fields; a fresh SecurityRecord
    // would overwrite them. The two sections below work the same way.
    SecurityRecord record = ReadSecurity(station);
    ReadSection(root, "security", record, SecurityFields);
    WriteSecurity(station, record);
  }
  if (Section(root, "settings") != nullptr) {
    RequireEeprom(station, "settings", proto::kEepromSettings, proto::kSettingsSize);
    SettingsRecord record = ReadSettings(station);
    ReadSection(root, "settings", record, SettingsFields);
    WriteSettings(station, record);
  }
  if (Section(root, "dccSettings") != nullptr) {
    RequireEeprom(station, "dccSettings", proto::kEepromDccSettings, proto::kDccSettingsSize);
    DccSettingsRecord record = ReadDccSettings(station);
    ReadSection(root, "dccSettings", record, DccSettingsFields);
    WriteDccSettings(station, record);
  }
}

// Where the parser gave up, as a user finds it in an editor: the parser's own text is English.
// byte counts from 1 and is one past the end when the text ended too early.
std::string ParseErrorPlace(std::string_view text, size_t byte) {
  if (text.empty()) return "die Datei ist leer";
  const size_t at = std::min(byte == 0 ? 0 : byte - 1, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
      ++column;  // UTF-8: one column per character, not per byte
    }
  }
  const std::string place = "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
  if (byte > text.size()) return "endet vorzeitig in " + place;
  return "Fehler in " + place + " (Byte " + std::to_string(byte) + ")";
}

// On failure root keeps its old content, since parse throws before the assignment. parse_error
// derives from exception, so its handler must come first or the position would be lost.
bool ParseJson(std::string_view text, Json& root, std::string& error) {
  try {
    root = Json::parse(text);
    return true;
  } catch (const Json::parse_error& e) {
    error = "kein gültiges JSON: " + ParseErrorPlace(text, e.byte);
  } catch (const Json::exception& e) {
    error = "kein gültiges JSON (Fehler " + std::to_string(e.id) + ")";
  }
  return false;
}

// Applies step to station; false with the field's path and the problem in error.
template <typename Step>
bool Apply(Step&& step, std::string& error) {
  try {
    step();
    return true;
  } catch (const FieldError& e) {
    error = e.message;
  } catch (const Json::exception& e) {
    // The readers check every type first; this is a slip of theirs, told without the English.
    error = "ein Wert lässt sich nicht lesen (JSON-Fehler " + std::to_string(e.id) + ")";
  }
  return false;
}

}  // namespace

// Defined here so that the header does not need the JSON library.
struct StationJson::Root {
  Json json;
};

StationJson::StationJson() : root_(std::make_unique<Root>()) {}

// Must stand after Root is complete, because unique_ptr deletes it here.
StationJson::~StationJson() = default;

// May be called again; a text that fails to parse leaves the earlier document in place.
bool StationJson::Parse(std::string_view text, std::string& error) {
  return ParseJson(text, root_->json, error);
}

// On false, station may be partly changed, so a caller that needs the old state must keep a copy.
// The full name is needed because the member hides the free function.
bool StationJson::ReadStation(StationState& station, std::string& error) const {
  return Apply([&] { tvx::sim::ReadStation(root_->json, station); }, error);
}

// Call after ReadStation and once the memory window is filled: later bytes would overwrite the
// records.
bool StationJson::ReadRecords(StationState& station, std::string& error) const {
  return Apply([&] { tvx::sim::ReadRecords(root_->json, station); }, error);
}

// ---- station.json --------------------------------------------------------------------------

std::string ToJson(const StationState& station) {
  // The keys appear in the file in the order they are assigned below.
  Json root = Json::object();
  root["usbSerial"] = UpperHex(station.usbSerial, 8);
  root["manufacturer"] = station.manufacturer;
  root["description"] = station.description;
  root["bootloaderVersion"] = station.bootloaderVersion;
  root["firmwareVersion"] = station.firmwareVersion;
  root["mode"] = station.inBootloader ? "bootloader" : "application";
  root["firmwareValid"] = station.firmwareValid;
  root["flashBase"] = HexAddress(station.flashBase);
  Json sectors = Json::array();
  for (const SectorSpec& s : station.sectors) {
    Json sector = Json::object();
    sector["index"] = s.index;
    sector["number"] = s.number;
    sector["address"] = HexAddress(s.address);
    sector["size"] = HexAddress(s.size);
    sector["readable"] = (s.permissions & proto::kReadable) != 0;
    sector["writeable"] = (s.permissions & proto::kWriteable) != 0;
    sector["eraseable"] = (s.permissions & proto::kEraseable) != 0;
    sectors.push_back(std::move(sector));
  }
  root["sectors"] = std::move(sectors);
  // Records only where the memory holds them: a station without EEPROM has none.
  const auto holds = [&](uint32_t offset, int size) {
    return EepromBytes(station, offset, static_cast<size_t>(size)).size() ==
           static_cast<size_t>(size);
  };
  // Taken from the EEPROM bytes, not from usbSerial; the two are separate values and may differ.
  if (holds(proto::kEepromSerialNumber, 4)) root["serialNumber"] = ReadSerialNumber(station);
  if (holds(proto::kEepromSecurity, proto::kSecuritySize))
    root["security"] = Object<SecurityRecord>(ReadSecurity(station), SecurityFields);
  if (holds(proto::kEepromSettings, proto::kSettingsSize))
    root["settings"] = Object<SettingsRecord>(ReadSettings(station), SettingsFields);
  if (holds(proto::kEepromDccSettings, proto::kDccSettingsSize))
    root["dccSettings"] = Object<DccSettingsRecord>(ReadDccSettings(station), DccSettingsFields);
  root["autoInformFlags"] = station.autoInformFlags;
  root["systemState"] = Object<SystemState>(station.systemState, SystemStateFields);
  root["railCom"] = Object<RailCom>(station.railCom, RailComFields);
  root["wirelessModule"] = Object<WirelessModule>(station.wirelessModule, WirelessModuleFields);
  Json handhelds = Json::array();
  for (const WirelessHandheldState& h : station.wirelessHandhelds)
    handhelds.push_back(Object<WirelessHandheldState>(h, WirelessHandheldFields));
  root["wirelessHandhelds"] = std::move(handhelds);
  root["cableHandheld"] = Object<CableHandheldState>(station.cableHandheld, CableHandheldFields);
  // A name that is not UTF-8 must not keep the state from being saved.
  return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool FromJson(std::string_view text, StationState& station, std::string& error) {
  Json root;
  if (!ParseJson(text, root, error)) {
    error = std::string(kStationFile) + ": " + error;
    return false;
  }
  // Fields the text leaves out keep the caller's values through this copy, and a failure in either
  // step leaves station unchanged.
  StationState result = station;
  if (!Apply(
          [&] {
            // The order matters: the records are placed by the EEPROM sector that ReadStation has
            // just set.
            ReadStation(root, result);
            ReadRecords(root, result);
          },
          error)) {
    error = std::string(kStationFile) + ": " + error;
    return false;
  }
  station = std::move(result);
  return true;
}

}  // namespace tvx::sim
