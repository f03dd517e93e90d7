// tvxboot handheld against the simulated station's wireless handhelds (0x0101, 0x0102: 256 KiB
// flash, 2 KiB EEPROM) and its cable handheld (256 segments of 128 bytes), checked in the
// station's state folder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Works on the simulated station through its folder: a test runs the tool with Sim, which leaves
// the station's state in files, and then reads those files. Tests also edit station.json between
// two runs to set up a state the tool would not reach by itself, and the next run starts from what
// stands there.
class HandheldCommand : public ToolTest {
 protected:
  // The station's folder exists once a first run has made it. Tests that need the factory contents
  // therefore start with a harmless "handheld list" before they read from here.
  fs::path StationDir() const { return Path("stations") / "0000012A"; }

  // A file that cannot be opened gives an empty vector, not an error. Callers that go on to index
  // or compare ranges assert the size first.
  static Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Returns the path so that a call can stand inside the command line being built. The stream
  // closes when the function returns, so the bytes are on disk before the tool is started. An
  // empty vector makes a file of length zero.
  fs::path WriteBytes(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  // Bytes that are neither erased flash nor alike from one address to the next.
  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // The remainder is at most 250, so 0xFF cannot occur and written bytes differ from erased
    // ones. With seed 11 the bytes start 11, 48, 85. As 251 is prime the pattern repeats after 251
    // bytes, which is no divisor of a sector or block size, so data landing one sector or block
    // off is noticed.
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<uint8_t>((i * 37 + seed) % 251);
    return bytes;
  }
  // The objects of a --json run that reports one per line.
  static std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    // A line that is not JSON, a blank one included, makes parse throw, and the test fails there.
    // This also checks that a --json run prints nothing but JSON to its standard output.
    for (std::string line; std::getline(in, line);)
      lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  // Reads station.json anew at each call, so the result is the state after the latest run. Without
  // a handheld of that address it returns a null value, and comparing one of its fields with an
  // expected value then fails.
  nlohmann::json Handheld(uint16_t networkAddress) const {
    const auto station = nlohmann::json::parse(ReadAll(StationDir() / "station.json"));
    for (const auto& handheld : station["wirelessHandhelds"]) {
      if (handheld["networkAddress"] == networkAddress) return handheld;
    }
    return {};
  }
};

// One Intel HEX record with its checksum.
std::string HexRecord(uint8_t type, uint16_t offset, const Bytes& data) {
  // Byte count, offset with its high byte first, type, then the data. The count is a single byte,
  // so the data may have at most 255 bytes.
  Bytes record{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (const uint8_t b : record)
    sum = static_cast<uint8_t>(sum + b);
  // The checksum is the two's complement of the sum, so that the whole record adds up to 0 modulo
  // 256. For the end record the bytes 00 00 00 01 sum to 1, which gives FF and the line
  // ":00000001FF".
  record.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  for (const uint8_t b : record) {
    // Two digits and the terminating zero that snprintf adds.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line + "\n";
}

// The range is half open: the byte at "to" is not looked at, and an empty range counts as erased.
// Both ends must lie within the vector, since nothing here checks them.
bool AllErased(const Bytes& bytes, size_t from, size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](uint8_t b) { return b == 0xFF; });
}

// Compares the same offsets in both vectors, "to" excluded. Both must reach at least that far,
// which is why the tests compare the sizes beforehand.
bool Same(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  return std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(to),
                    b.begin() + static_cast<std::ptrdiff_t>(from));
}

// Keeps a copy of the factory flash and compares the full flash with it after a write, split into
// untouched sectors, erased margins and the data itself. A write that strays or an erase that
// takes a sector too many shows up in one of these parts.
TEST_F(HandheldCommand, FlashErasesWritesAndChecksEverySectorTheFileTouches) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path flash = StationDir() / "handheld-0101.bin";
  const Bytes factory = ReadBytes(flash);
  ASSERT_EQ(factory.size(), 0x40000u);

  // From inside one sector to an unaligned end in the next: 0x1010..0x23F7.
  const Bytes image = Pattern(4096 + 1000, 11);
  const fs::path file = WriteBytes("image.bin", image);
  const size_t begin = 0x1010;
  // 0x1010 plus 5096 bytes is 0x23F8, the first address after the data. The sectors touched are
  // thus 0x1000 and 0x2000, and 0x3000 is the first one behind them that must stay as it was.
  const size_t end = begin + image.size();
  // The second round writes the same image over the first one's result. The same checks hold again
  // because both sectors are erased before they are written.
  for (const char* json : {"", " --json"}) {
    const Outcome outcome =
        Sim("handheld 0x0101 flash " + file.string() + " --address 0x1010" + json);
    ASSERT_EQ(outcome.code, 0) << json << outcome.out << outcome.err;
    if (*json != '\0') {
      const auto lines = JsonLines(outcome.out);
      // Guards the fixed positions used below: two status lines at the start, then the progress up
      // to 100 next to last, and the result at the end.
      ASSERT_GE(lines.size(), 4u) << outcome.out;
      EXPECT_EQ(lines[0]["status"], "Zu schreiben: 0x00001010-0x000023F7 (5096 Bytes)");
      EXPECT_EQ(lines[1]["status"], "Löschen, Schreiben und Prüfen von 2 Sektoren zu 4096 Bytes...");
      EXPECT_EQ(lines[lines.size() - 2]["progress"], 100);
      EXPECT_EQ(lines.back()["result"], "success");
      EXPECT_NE(lines.back()["text"].get<std::string>().find("(5096 Bytes in 2 Sektoren)"),
                std::string::npos);
    }
    const Bytes written = ReadBytes(flash);
    ASSERT_EQ(written.size(), factory.size());
    EXPECT_TRUE(Same(written, factory, 0, 0x1000));
    // The sector's bytes in front of the data are lost, not put back: 0x1000 to 0x100F held
    // factory contents and now read as erased.
    EXPECT_TRUE(AllErased(written, 0x1000, begin));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin() + begin));
    EXPECT_TRUE(AllErased(written, end, 0x3000));
    EXPECT_TRUE(Same(written, factory, 0x3000, written.size()));
  }

  // A HEX record across the sector boundary (segment 0x100, offset 0xFF0): both sectors are
  // erased anew and keep only it.
  const Bytes record = Pattern(32, 99);
  // The type 2 record sets segment 0x0100, which is base address 0x1000. With offset 0x0FF0 the
  // data starts at 0x1FF0 and its 32 bytes end before 0x2010, 16 of them in either sector.
  std::ofstream(Path("part.hex")) << HexRecord(2, 0, {0x01, 0x00}) << HexRecord(0, 0x0FF0, record)
                                  << HexRecord(1, 0, {});
  const Outcome hex = Sim("--json handheld 0x0101 flash " + Path("part.hex").string());
  ASSERT_EQ(hex.code, 0) << hex.out << hex.err;
  EXPECT_NE(hex.out.find(R"({"result": "success")"), std::string::npos) << hex.out;
  const Bytes written = ReadBytes(flash);
  // The image of the first part stood in this range, so finding it erased shows that the sector
  // was cleared again and not merged with the new data.
  EXPECT_TRUE(AllErased(written, 0x1000, 0x1FF0));
  EXPECT_TRUE(std::equal(record.begin(), record.end(), written.begin() + 0x1FF0));
  EXPECT_TRUE(AllErased(written, 0x2010, 0x3000));
  EXPECT_TRUE(Same(written, factory, 0x3000, written.size()));

  // Data up to the flash's last byte fits.
  const Bytes top = Pattern(4096, 21);
  // 0x3F000 plus 4096 is 0x40000, exactly the flash size: the largest end address that must still
  // be accepted.
  const Outcome last =
      Sim("handheld 0x0101 flash " + WriteBytes("top.bin", top).string() + " --address 0x3F000");
  ASSERT_EQ(last.code, 0) << last.out << last.err;
  EXPECT_TRUE(std::equal(top.begin(), top.end(), ReadBytes(flash).begin() + 0x3F000));
}

// A refusal is proved in three ways: exit code 2 with a message that names the cause, a trace
// without erase or write requests, and a flash that equals its factory copy after the last case.
TEST_F(HandheldCommand, FilesThatCannotBeWrittenAreRefusedBeforeAnyErase) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path flash = StationDir() / "handheld-0101.bin";
  const Bytes factory = ReadBytes(flash);
  std::ofstream(Path("bad.hex")) << ":0400100001020304E3\n:00000001FF\n";  // checksum off by one
  std::ofstream(Path("page.hex")) << "<html><body>Firmware</body></html>\n";
  // The type 4 record sets the upper address half to 0x00FF. With offset 0xFFF8 the 16 bytes run
  // from 0x00FFFFF8 to 0x01000007 and so cross the 16 MiB line in the middle of a record.
  const std::string beyond = HexRecord(4, 0, {0x00, 0xFF}) + HexRecord(0, 0xFFF8, Pattern(16, 3));
  std::ofstream(Path("beyond.hex")) << beyond << HexRecord(1, 0, {});
  // Data that ends on the 16 MiB line is whole.
  std::ofstream(Path("top.hex")) << HexRecord(4, 0, {0x00, 0xFF})
                                 << HexRecord(0, 0xFFF0, Pattern(16, 3)) << HexRecord(1, 0, {});
  // What the file's check finds comes first, wherever its data reaches.
  std::ofstream(Path("beyond-bad.hex")) << beyond << ":0400100001020304E3\n" << HexRecord(1, 0, {});
  WriteBytes("empty.bin", {});
  WriteBytes("8k.bin", Pattern(8192, 1));
  // Folders that carry the endings of firmware files, so that the name alone would pass for a
  // file.
  fs::create_directories(Path("folder.hex"));
  fs::create_directories(Path("folder.bin"));
  // The 8192 byte file probes both limits. At 0xFFF000 it would end at 0x1001000, beyond 16 MiB,
  // and is refused without asking. At 0xFFE000 it ends exactly at 0x1000000, and at 0x3F000 at
  // 0x41000, so that only the handheld's own 0x40000 bytes rule these out.
  struct Case {
    std::string args;
    const char* message;
    bool asksTheHandheld;  // its flash size is known only from the handheld itself
  } cases[] = {
      {"flash " + Path("bad.hex").string(), "Prüfsumme", false},
      {"flash " + Path("page.hex").string(), "Zeile 1", false},
      {"flash " + Path("beyond.hex").string(),
       "beyond.hex: Die Daten 0x00FFFFF8-0x01000007 reichen über 16 MiB hinaus", false},
      {"flash " + Path("beyond-bad.hex").string(), "Zeile 3: Die Prüfsumme", false},
      {"flash " + Path("top.hex").string(), "262144 Bytes", true},
      {"flash " + Path("empty.bin").string(), "leer", false},
      {"flash " + Path("missing.bin").string(), "missing.bin wurde nicht gefunden!", false},
      {"flash " + Path("folder.hex").string(), "folder.hex ist ein Ordner!", false},
      {"flash " + Path("folder.bin").string(), "folder.bin ist ein Ordner!", false},
      {"flash " + Path("8k.bin").string() + " --address 0xFFF000", "16 MiB", false},
      // Up to 16 MiB a file is whole; only the handheld says that its flash is smaller.
      {"flash " + Path("8k.bin").string() + " --address 0xFFE000", "262144 Bytes", true},
      {"flash " + Path("8k.bin").string() + " --address 0x3F000", "262144 Bytes (bis 0x0003FFFF)",
       true},
  };
  for (const auto& c : cases) {
    const fs::path trace = Path("trace.txt");
    const Outcome outcome = Sim("--trace " + trace.string() + " handheld 0x0101 " + c.args);
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
    const std::string sent = ReadAll(trace);
    // The trace is searched for lowercase hex bytes set apart by blanks: 03 for the station's
    // tunnel, 01 01 for the handheld's address, then the request itself. The pattern fits because
    // all cases here address 0x0101.
    EXPECT_EQ(sent.find(" 03 01 01 f1"), std::string::npos) << c.args;  // erase
    EXPECT_EQ(sent.find(" 03 01 01 f4"), std::string::npos) << c.args;  // write
    if (!c.asksTheHandheld) {
      // A '>' in the trace marks something sent. Where the file alone is enough to refuse the
      // call, not even the question for the flash size may go out.
      EXPECT_EQ(sent.find('>'), std::string::npos) << c.args << sent;
    }
  }
  EXPECT_EQ(ReadBytes(flash), factory);
}

TEST_F(HandheldCommand, MacAndEEPromWrittenAreReadBack) {
  ASSERT_EQ(Sim("handheld 0x0102 mac 0x2B3C").code, 0);
  // 258 is 0x0102 in decimal: both ways of writing the address must reach the same handheld.
  const Outcome mac = Sim("--json handheld 258 mac");
  ASSERT_EQ(mac.code, 0) << mac.err;
  EXPECT_EQ(nlohmann::json::parse(mac.out)["mac_address"], "0x2B3C");
  EXPECT_EQ(Handheld(0x0102)["macAddress"], 0x2B3C);
  // The other handheld keeps its factory address, so the write went to the one addressed and not
  // to both.
  EXPECT_EQ(Handheld(0x0101)["macAddress"], 0x1A01);

  // 58 bytes up to the end of the 2 KiB EEPROM: two blocks each way, the last one short.
  const Bytes data = Pattern(58, 5);
  std::string hex;
  for (const uint8_t b : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  // 1990 plus 58 is 2048, the end of the EEPROM. With blocks of 48 bytes that makes one full block
  // and one of 10.
  const Outcome written = Sim("handheld 0x0102 eeprom-write 1990 " + hex);
  ASSERT_EQ(written.code, 0) << written.err;
  const Outcome read = Sim("handheld 0x0102 eeprom-read 1990 58 --json");
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(nlohmann::json::parse(read.out)["data"], hex);
  const auto eeprom = Handheld(0x0102)["eeprom"].get<std::string>();
  ASSERT_EQ(eeprom.size(), 2 * 2048u);
  // The folder keeps the EEPROM as hex text, two digits a byte, so byte 1990 starts at digit 3980.
  // Its digits are lowered before the comparison because the expected text is in lower case.
  for (size_t i = 0; i < hex.size(); ++i)
    ASSERT_EQ(std::tolower(eeprom[2 * 1990 + i]), hex[i]) << i;

  // A handheld whose EEPROM is one block: its last bytes are read as that block's end.
  const fs::path state = StationDir() / "station.json";
  auto station = nlohmann::json::parse(ReadAll(state));
  for (auto& handheld : station["wirelessHandhelds"]) {
    // 96 digits are 48 bytes. Reading 8 bytes from offset 40 then ends exactly at this EEPROM's
    // end, and the answer must be digits 80 to 95.
    if (handheld["networkAddress"] == 0x0101) handheld["eeprom"] = hex.substr(0, 96);
  }
  // The temporary stream closes at the end of this statement, so the next run finds the complete
  // file.
  std::ofstream(state) << station.dump(2);
  const Outcome end = Sim("handheld 0x0101 eeprom-read 40 8 --json");
  ASSERT_EQ(end.code, 0) << end.err;
  EXPECT_EQ(nlohmann::json::parse(end.out)["data"], hex.substr(80, 16));
}

TEST_F(HandheldCommand, ReadingCommandsShowWhatTheHandheldsHold) {
  struct Case {
    const char* args;
    std::vector<std::string> shown;
  } cases[] = {
      {"handheld list", {"0x0101\n0x0102\n"}},
      {"handheld 0x0101 info",
       {"MAC-Adresse:", "0x1A01", "TotalSize:", "0x00040000 (262144)",
        "SoftwareVersion:", "0x0105"}},
      {"handheld 0x0102 state", {"Handregler 0x0102\n", "ADC_BatteryValue:", "3100\n", "RSSI:"}},
      {"handheld 0x0101 mac", {"MAC-Adresse des Handreglers 0x0101: 0x1A01\n"}},
      {"handheld 0x0101 eeprom-read 0 18", {"0x0000  01 08 0F", "0x0010  71 78\n"}},
      // 48 bytes unless told otherwise: three lines.
      {"handheld 0x0101 eeprom-read 0", {"0x0020  E1 E8", " 4A\n"}},
      {"handheld cable version", {"XBusVersion:", "3", "0x0123"}},
  };
  // The EEPROM texts follow from the factory contents, where byte i is i * 7 + 1: byte 16 is 113
  // or 0x71, byte 32 is 225 or 0xE1, and byte 47 is 330, of which 0x4A remains in a byte.
  for (const auto& c : cases) {
    const Outcome outcome = Sim(c.args);
    EXPECT_EQ(outcome.code, 0) << c.args << ": " << outcome.err;
    for (const std::string& text : c.shown)
      EXPECT_NE(outcome.out.find(text), std::string::npos) << c.args << ": " << outcome.out;
  }
  EXPECT_EQ(Sim("handheld 0x0101 eeprom-read 0").out.find("0x0030"), std::string::npos);
}

// The --json documents of the reading commands, field by field as a script reads them.
TEST_F(HandheldCommand, ReadingCommandsAnswerJsonFieldsByName) {
  using nlohmann::json;
  // The factory EEPROM of the handheld 0x0101: byte i is i * 7 + 1.
  std::string first48;
  for (int i = 0; i < 48; ++i) {
    char pair[3];
    // The mask keeps the value to two digits. From i = 37 on it exceeds 255, and 260 would print
    // as "104", of which the buffer holds just "10".
    std::snprintf(pair, sizeof pair, "%02x", (i * 7 + 1) & 0xFF);
    first48 += pair;
  }
  const struct {
    const char* args;
    // A JSON pointer, so that one table can name fields at the top level as well as nested ones
    // such as /flash_info/TotalSize. For the read at offset 0x10 the expected text starts at digit
    // 32, two digits for each of the 16 bytes skipped.
    const char* pointer;
    json value;
  } cases[] = {
      {"--json handheld list", "/handhelds", json::array({"0x0101", "0x0102"})},
      {"handheld 257 info --json", "/network_address", "0x0101"},
      {"handheld 257 info --json", "/mac_address", "0x1A01"},
      {"handheld 257 info --json", "/flash_info/TotalSize", 262144},
      {"handheld 257 info --json", "/test_version/SoftwareVersion", 0x0105},
      {"handheld 257 info --json", "/test_version/SPIFlashTotalSize", 262144},
      {"handheld 0x0102 state --json", "/network_address", "0x0102"},
      {"handheld 0x0102 state --json", "/test_state/ADC_BatteryValue", 3100},
      {"handheld 0x0102 state --json", "/test_state/RSSI", 180},
      {"handheld 0x0101 mac --json", "/mac_address", "0x1A01"},
      {"handheld 0x0101 eeprom-read 0 --json", "/count", 48},
      {"handheld 0x0101 eeprom-read 0 --json", "/offset", 0},
      {"handheld 0x0101 eeprom-read 0 --json", "/data", first48},
      {"handheld 0x0101 eeprom-read 0x10 2 --json", "/data", first48.substr(32, 4)},
      {"handheld 0x0101 eeprom-write 0x10 0a0b --json", "/count", 2},
      {"handheld 0x0101 eeprom-write 0x10 0a0b --json", "/offset", 16},
      {"handheld cable version --json", "/XBusVersion", 3},
      {"handheld cable version --json", "/XBusSubVersion", 1},
      {"handheld cable version --json", "/SoftwareVersion", 0x0123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.pointer);
    // Starts from the factory state for each row, so that what the eeprom-write rows leave behind
    // cannot change what another row reads.
    fs::remove_all(Path("stations"));
    const Outcome outcome = Sim(c.args);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const json document = json::parse(outcome.out);
    const json::json_pointer pointer(c.pointer);
    ASSERT_TRUE(document.contains(pointer)) << outcome.out;
    EXPECT_EQ(document[pointer], c.value);
  }
}

TEST_F(HandheldCommand, AStationWithoutWirelessHandheldsListsNone) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path state = StationDir() / "station.json";
  auto station = nlohmann::json::parse(ReadAll(state));
  // An explicit empty array: the station still has the field but no entries in it. The JSON answer
  // must likewise be an empty array and not null.
  station["wirelessHandhelds"] = nlohmann::json::array();
  std::ofstream(state) << station.dump(2);
  const Outcome text = Sim("handheld list");
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "Keine Funkhandregler im Netz der Station.\n");
  const Outcome answer = Sim("--json handheld list");
  EXPECT_EQ(answer.code, 0) << answer.err;
  EXPECT_EQ(nlohmann::json::parse(answer.out)["handhelds"], nlohmann::json::array());
}

// Each command that changes a handheld, run as a script would, and judged from what the
// handheld keeps in the station's folder; with --json also from the fields of its answer.
TEST_F(HandheldCommand, EveryCommandThatChangesAHandheldLeavesItInTheFolder) {
  using nlohmann::json;
  struct Case {
    const char* args;
    const char* field;  // of the wireless handheld 0x0101, or of the cable handheld
    bool cable;
    json value;
    // Fields of the answer that are not listed here are not judged, and an empty object judges
    // none. Rows that repeat a command to look at a second field of the folder use that.
    json answer;  // a part of the --json answer
  } cases[] = {
      {"handheld 0x0101 testmode on --mask 5", "testMode", false, true,
       {{"network_address", "0x0101"}, {"test_mode", true}, {"display_mask", 5}}},
      {"handheld 0x0101 testmode on --mask 5", "displayMask", false, 5, json::object()},
      {"handheld 0x0101 testmode on", "displayMask", false, 0, {{"display_mask", 0}}},
      {"handheld 0x0101 testmode off", "testMode", false, false, {{"test_mode", false}}},
      {"handheld 0x0101 brightness 40 50", "brightness", false, 40,
       {{"network_address", "0x0101"}, {"brightness", 40}, {"contrast", 50}}},
      {"handheld 0x0101 brightness 40 50", "contrast", false, 50, json::object()},
      {"handheld 0x0101 lockui 12", "uiLockTime", false, 12,
       {{"network_address", "0x0101"}, {"lock_time", 12}}},
      {"handheld 0x0101 reset", "resets", false, 1,
       {{"network_address", "0x0101"}, {"reset_eeprom", false}}},
      {"handheld 0x0101 reset --eeprom", "resets", false, 1, {{"reset_eeprom", true}}},
      {"handheld 0x0101 mac 0x1A09", "macAddress", false, 0x1A09,
       {{"network_address", "0x0101"}, {"mac_address", "0x1A09"}}},
      {"handheld 0x0101 symbol 7 on", "symbols", false, std::string(7 * 2, '0') + "01",
       {{"network_address", "0x0101"}, {"symbol", 7}, {"state", true}}},
      {"handheld 0x0101 symbol 7 off", "symbols", false, std::string(8 * 2, '0'),
       {{"symbol", 7}, {"state", false}}},
      {"handheld 0x0101 symbols 3 9", "symbolGroups", false, "00000009",
       {{"network_address", "0x0101"}, {"group", 3}, {"state", 9}}},
      {"handheld cable testmode on", "testMode", true, true, {{"test_mode", true}}},
      {"handheld cable testmode off", "testMode", true, false, {{"test_mode", false}}},
      {"handheld cable reset", "resets", true, 1, {{"reset", true}, {"waited", false}}},
      {"handheld cable reset --wait", "resets", true, 1, {{"reset", true}, {"waited", true}}},
  };
  for (const auto& c : cases) {
    for (const char* asJson : {"", " --json"}) {
      SCOPED_TRACE(c.args + std::string(asJson));
      // The reset rows expect a count of exactly 1. Without a new station the --json round would
      // count on from the text round and find 2.
      fs::remove_all(Path("stations"));
      // Off is only off after on.
      if (std::string(c.args).find(" off") != std::string::npos) {
        // Changes a copy of the row's command, "testmode off" into "testmode on", and runs it
        // first. Otherwise the off rows would pass on a new station even if the command did
        // nothing.
        std::string on = c.args;
        ASSERT_EQ(Sim(on.replace(on.find(" off"), 4, " on")).code, 0);
      }
      const Outcome outcome = Sim(c.args + std::string(asJson));
      ASSERT_EQ(outcome.code, 0) << outcome.err;
      const auto station = json::parse(ReadAll(StationDir() / "station.json"));
      // One side is an element of the station, the other a temporary, so the expression yields a
      // copy in either case. The reference keeps that copy alive to the end of the round.
      const json& handheld = c.cable ? station["cableHandheld"] : Handheld(0x0101);
      const json kept = handheld[c.field];
      // Strings of hex bytes hold more than the test names: their start is the part judged.
      if (kept.is_string() && c.value.is_string()) {
        // Compares as many digits as the row gives. For symbol 7 these are 14 zeros and "01", byte
        // 7 set with the bytes before it clear; for group 3 with state 9 they are "00000009", byte
        // 3.
        EXPECT_EQ(kept.get<std::string>().substr(0, c.value.get<std::string>().size()), c.value);
      } else {
        EXPECT_EQ(kept, c.value) << handheld.dump();
      }
      if (*asJson == '\0') continue;
      const json answer = json::parse(outcome.out);
      for (const auto& [key, value] : c.answer.items())
        EXPECT_EQ(answer[key], value) << key << " in " << outcome.out;
    }
  }
}

// A reset clears the EEPROM only when asked to.
TEST_F(HandheldCommand, OnlyAResetWithEepromClearsIt) {
  const struct {
    const char* args;
    bool cleared;
  } cases[] = {{"handheld 0x0101 reset", false}, {"handheld 0x0101 reset --eeprom", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(Path("stations"));
    ASSERT_EQ(Sim(c.args).code, 0);
    const std::string eeprom = Handheld(0x0101)["eeprom"];
    ASSERT_EQ(eeprom.size(), 2 * 2048u);
    // Erased means 0xFF throughout, which as hex text is nothing but the digit F, in either case.
    const bool erased = std::all_of(eeprom.begin(), eeprom.end(),
                                    [](char h) { return h == 'F' || h == 'f'; });
    EXPECT_EQ(erased, c.cleared);
    // The reset must stay with the handheld addressed: the neighbour's EEPROM still begins with
    // its factory bytes 02 09.
    EXPECT_EQ(Handheld(0x0102)["eeprom"].get<std::string>().substr(0, 4), "0209");
  }
}

TEST_F(HandheldCommand, CableFlashLandsDecodedAtItsSegment) {
  // Two blocks, the second padded with 0xFF.
  const Bytes image = Pattern(200, 3);
  // 200 bytes need two blocks of 128, so 56 bytes of the second are padding. The input file and
  // the handheld's memory are both called cable.bin but lie in different folders.
  const Outcome outcome =
      Sim("handheld cable flash " + WriteBytes("cable.bin", image).string() + " --segment 10");
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Zu schreiben: 2 Blöcke zu 128 Bytes, Segment 10 bis 11\n"),
            std::string::npos)
      << outcome.out;
  const Bytes memory = ReadBytes(StationDir() / "cable.bin");
  ASSERT_EQ(memory.size(), 256 * 128u);
  EXPECT_TRUE(AllErased(memory, 0, 10 * 128));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin() + 10 * 128));
  // Segment 10 starts at byte 1280 and the image ends at 1480. The padding behind it up to 1536
  // cannot be told from erased memory, so a single check covers it and the rest.
  EXPECT_TRUE(AllErased(memory, 10 * 128 + image.size(), memory.size()));
  // A completed flash must also have taken the handheld out of its boot mode again.
  EXPECT_EQ(
      nlohmann::json::parse(ReadAll(StationDir() / "station.json"))["cableHandheld"]["bootMode"],
      false);

  // A file that fills the last segment exactly fits.
  const Bytes last = Pattern(128, 8);
  // Segment 255 starts at 32640, and 128 bytes more reach 32768, the size of the memory.
  const Outcome fits = Sim("--json handheld cable flash " + WriteBytes("last.bin", last).string() +
                           " --segment 255");
  ASSERT_EQ(fits.code, 0) << fits.out << fits.err;
  const auto lines = JsonLines(fits.out);
  ASSERT_GE(lines.size(), 3u) << fits.out;
  EXPECT_EQ(lines.front()["status"], "Zu schreiben: 1 Block zu 128 Bytes, Segment 255");
  EXPECT_EQ(lines[lines.size() - 2]["progress"], 100);
  EXPECT_EQ(lines.back()["result"], "success");
  EXPECT_TRUE(std::equal(last.begin(), last.end(),
                         ReadBytes(StationDir() / "cable.bin").begin() + 255 * 128));
}

// The n-th request through the station's tunnel (0x03) is refused: GetInfo, erase, the first
// write, and for 300 bytes in one sector, after six writes, the check.
TEST_F(HandheldCommand, AWirelessFlashThatTheHandheldDoesNotCompleteFails) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path flash = StationDir() / "handheld-0101.bin";
  const Bytes factory = ReadBytes(flash);
  const fs::path file = WriteBytes("image.bin", Pattern(300, 7));
  // The numbers after '#' count the tunnel requests of one run: 1 asks for the flash data, 2
  // erases, 3 to 8 write, 9 checks. A change in how many bytes a write carries moves the check and
  // so the last row.
  const struct {
    const char* fault;
    const char* text;
    bool erased;  // the sector was erased before the failure
  } cases[] = {
      {"refuse@0x03#1", "auf die Abfrage seines Flashs", false},
      {"refuse@0x03#2", "hat den Sektor 0x00000000 nicht gelöscht", false},
      {"refuse@0x03#3", "hat die Daten ab 0x00000000 nicht geschrieben", true},
      {"refuse@0x03#9", "hat die Prüfung des Sektors 0x00000000 nicht beantwortet", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Puts the factory contents back, since the rows that fail after the erase leave sector 0
    // changed.
    std::ofstream(flash, std::ios::binary)
        .write(reinterpret_cast<const char*>(factory.data()),
               static_cast<std::streamsize>(factory.size()));
    const Outcome outcome =
        Sim(std::string("--json --sim-fault ") + c.fault + " handheld 0x0101 flash " + file.string());
    EXPECT_EQ(outcome.code, 1) << outcome.out;
    // Takes the last object of the output, the result. Searching for the last '{' works because
    // that object holds no other object and no brace in its text.
    const std::string last = outcome.out.substr(outcome.out.rfind('{'));
    const auto result = nlohmann::json::parse(last);
    EXPECT_EQ(result["result"], "failure");
    EXPECT_NE(result["text"].get<std::string>().find(c.text), std::string::npos) << last;
    const Bytes now = ReadBytes(flash);
    if (c.erased) {
      // Once the erase is done, sector 0 may hold part of the data and is not judged. The sectors
      // behind it must be untouched.
      EXPECT_TRUE(Same(now, factory, 0x1000, now.size()));
    } else {
      EXPECT_EQ(now, factory);
    }
  }
}

// The n-th request through the pass-through (0x41) is refused: for three blocks, the boot mode,
// the first block's data, the second block's write, and leaving the boot mode.
TEST_F(HandheldCommand, ACableFlashThatFailsLeavesTheHandheldInItsBootMode) {
  const fs::path file = WriteBytes("cable.bin", Pattern(300, 5));
  // Three blocks of 128 bytes hold the 300 bytes. Request 1 enters the boot mode and 38 leaves it,
  // and the 36 between them fit twelve to a block: 2 to 13 for segment 0, with 14 as the first for
  // segment 1.
  const struct {
    const char* fault;
    const char* text;
    bool bootMode;  // afterwards
    int blocksWritten;
  } cases[] = {
      {"refuse@0x41#1", "geht nicht in seinen Bootmodus", false, 0},
      {"refuse@0x41#3", "Segment 0 nicht empfangen; er bleibt in seinem Bootmodus", true, 0},
      {"refuse@0x41#14", "Segment 1 nicht angenommen; er bleibt in seinem Bootmodus", true, 1},
      {"refuse@0x41#38", "hat seinen Bootmodus nicht verlassen", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // The count of written blocks is kept in the folder, so each row needs a new station to start
    // from zero.
    fs::remove_all(Path("stations"));
    const Outcome outcome =
        Sim(std::string("--json --sim-fault ") + c.fault + " handheld cable flash " + file.string());
    EXPECT_EQ(outcome.code, 1) << outcome.out;
    const std::string last = outcome.out.substr(outcome.out.rfind('{'));
    const auto result = nlohmann::json::parse(last);
    EXPECT_EQ(result["result"], "failure");
    EXPECT_NE(result["text"].get<std::string>().find(c.text), std::string::npos) << last;
    const auto cable =
        nlohmann::json::parse(ReadAll(StationDir() / "station.json"))["cableHandheld"];
    // A refusal of the first request leaves the handheld in its normal mode. The later ones leave
    // it in the boot mode, even where all three blocks were written and just the leaving failed.
    EXPECT_EQ(cable["bootMode"], c.bootMode);
    EXPECT_EQ(cable["blocksWritten"], c.blocksWritten);
  }
}

TEST_F(HandheldCommand, WrongCallsEndWith2AndSendNothing) {
  WriteBytes("256.bin", Pattern(256, 0));
  std::ofstream(Path("good.hex")) << HexRecord(0, 0, {1, 2}) << HexRecord(1, 0, {});
  // Several rows sit one step past a limit: 0xFFF0 plus 17 bytes ends one beyond 0x10000, and 256
  // bytes at segment 255 need a segment 256. The file x is not created here, so the complaint
  // about '256' must come before any about the file.
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"", "Unterbefehl"},
      {"0x0101", "Unterbefehl"},
      {"0x0101 frob", "Unbekannter Unterbefehl 'frob'"},
      {"cable frob", "Unbekannter Unterbefehl 'frob'"},
      {"0x10000 info", "'0x10000'"},
      {"-1 info", "'-1'"},
      {"0x0101 info extra", "Überzähliges Argument 'extra'"},
      {"list --eeprom", "--eeprom gilt nicht"},
      {"0x0101 mac 0x1G", "'0x1G'"},
      {"0x0101 testmode", "on|off fehlt"},
      {"0x0101 testmode yes", "'yes'"},
      {"0x0101 testmode on --mask 256", "'256'"},
      {"0x0101 symbol 3", "on|off fehlt"},
      {"0x0101 brightness 10", "KONTRAST fehlt"},
      {"0x0101 lockui", "SEKUNDEN fehlt"},
      {"0x0101 eeprom-read 0xFFF0 17", "0xFFF0"},
      {"0x0101 eeprom-read 0 0", "mindestens 1"},
      {"0x0101 eeprom-write 0 0a0", "0a0"},
      {"0x0101 eeprom-write 0 zz", "zz"},
      {"0x0101 flash", "DATEI fehlt"},
      {"0x0101 flash " + Path("good.hex").string() + " --address 0", "--address gilt nur"},
      {"0x0101 reset --wait", "--wait gilt nicht"},
      {"cable flash " + Path("256.bin").string() + " --segment 255", "Segment 255"},
      {"cable flash " + Path("good.hex").string(), "Binärdatei"},
      {"cable flash x --segment 256", "'256'"},
  };
  for (const auto& c : cases) {
    const fs::path trace = Path("trace.txt");
    const Outcome outcome = Sim("--trace " + trace.string() + " handheld " + c.args);
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
    // Exit code 2 stands for a call that is wrong in itself, so it has to be refused before the
    // station is asked anything.
    EXPECT_EQ(ReadAll(trace).find('>'), std::string::npos) << c.args;
  }
}

// The counterpart to the wrong calls: these are well formed and go out, so they must end with 1
// and name the handheld that did not answer. The EEPROM rows end exactly at 0x10000, the last
// range that is still let through.
TEST_F(HandheldCommand, AnAbsentHandheldOrAStationWithoutItsApplicationFails) {
  WriteBytes("image.bin", Pattern(100, 0));
  // Also calls at the edges of what a handheld may have: they go out and find no answer.
  const std::string calls[] = {"info",
                               "mac",
                               "eeprom-write 0 0a",
                               "eeprom-write 0xFFFF 0a",
                               "eeprom-read 0xFFF0 16",
                               "flash " + Path("image.bin").string()};
  for (const std::string& args : calls) {
    const Outcome outcome = Sim("handheld 0x0999 " + args);
    EXPECT_EQ(outcome.code, 1) << args;
    EXPECT_NE(outcome.err.find("0x0999"), std::string::npos) << args << ": " << outcome.err;
  }
  // The highest address that 16 bits can hold is a valid one to ask for, while 0x10000 is already
  // refused as a wrong call.
  const Outcome highest = Sim("handheld 0xFFFF info");
  EXPECT_EQ(highest.code, 1);
  EXPECT_NE(highest.err.find("0xFFFF"), std::string::npos) << highest.err;
  // The bootloader passes nothing on to the handhelds.
  const fs::path state = StationDir() / "station.json";
  auto station = nlohmann::json::parse(ReadAll(state));
  // Done last, because the station stays in this mode for the runs that follow and the calls above
  // need its application. Both the wireless and the cable way must fail with a text that names the
  // application.
  station["mode"] = "bootloader";
  std::ofstream(state) << station.dump(2);
  for (const char* args : {"handheld list", "handheld cable version"}) {
    const Outcome outcome = Sim(args);
    EXPECT_EQ(outcome.code, 1) << args;
    EXPECT_NE(outcome.err.find("Anwendung"), std::string::npos) << args << ": " << outcome.err;
  }
}

}  // namespace
}  // namespace tvx::cli::testing
