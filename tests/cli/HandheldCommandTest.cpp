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

class HandheldCommand : public ToolTest {
 protected:
  fs::path StationDir() const { return Path("stations") / "0000012A"; }

  static Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path WriteBytes(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }
  // Bytes that are neither erased flash nor alike from one address to the next.
  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<uint8_t>((i * 37 + seed) % 251);
    return bytes;
  }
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
  Bytes record{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset), type};
  record.insert(record.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (const uint8_t b : record)
    sum = static_cast<uint8_t>(sum + b);
  record.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  for (const uint8_t b : record) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line + "\n";
}

bool AllErased(const Bytes& bytes, size_t from, size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](uint8_t b) { return b == 0xFF; });
}

bool Same(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  return std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(to),
                    b.begin() + static_cast<std::ptrdiff_t>(from));
}

TEST_F(HandheldCommand, FlashErasesWritesAndChecksEverySectorTheFileTouches) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path flash = StationDir() / "handheld-0101.bin";
  const Bytes factory = ReadBytes(flash);
  ASSERT_EQ(factory.size(), 0x40000u);

  // From inside one sector to an unaligned end in the next: 0x1010..0x23F7.
  const Bytes image = Pattern(4096 + 1000, 11);
  const fs::path file = WriteBytes("image.bin", image);
  const size_t begin = 0x1010;
  const size_t end = begin + image.size();
  for (const char* json : {"", " --json"}) {
    const Outcome outcome =
        Sim("handheld 0x0101 flash " + file.string() + " --address 0x1010" + json);
    ASSERT_EQ(outcome.code, 0) << json << outcome.out << outcome.err;
    const Bytes written = ReadBytes(flash);
    ASSERT_EQ(written.size(), factory.size());
    EXPECT_TRUE(Same(written, factory, 0, 0x1000));
    EXPECT_TRUE(AllErased(written, 0x1000, begin));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin() + begin));
    EXPECT_TRUE(AllErased(written, end, 0x3000));
    EXPECT_TRUE(Same(written, factory, 0x3000, written.size()));
  }

  // A HEX record across the sector boundary (segment 0x100, offset 0xFF0): both sectors are
  // erased anew and keep only it.
  const Bytes record = Pattern(32, 99);
  std::ofstream(Path("part.hex")) << HexRecord(2, 0, {0x01, 0x00}) << HexRecord(0, 0x0FF0, record)
                                  << HexRecord(1, 0, {});
  const Outcome hex = Sim("--json handheld 0x0101 flash " + Path("part.hex").string());
  ASSERT_EQ(hex.code, 0) << hex.out << hex.err;
  EXPECT_NE(hex.out.find(R"({"result": "success")"), std::string::npos) << hex.out;
  const Bytes written = ReadBytes(flash);
  EXPECT_TRUE(AllErased(written, 0x1000, 0x1FF0));
  EXPECT_TRUE(std::equal(record.begin(), record.end(), written.begin() + 0x1FF0));
  EXPECT_TRUE(AllErased(written, 0x2010, 0x3000));
  EXPECT_TRUE(Same(written, factory, 0x3000, written.size()));
}

TEST_F(HandheldCommand, FilesThatCannotBeWrittenAreRefusedBeforeAnyErase) {
  ASSERT_EQ(Sim("handheld list").code, 0);
  const fs::path flash = StationDir() / "handheld-0101.bin";
  const Bytes factory = ReadBytes(flash);
  std::ofstream(Path("bad.hex")) << ":0400100001020304E3\n:00000001FF\n";  // checksum off by one
  std::ofstream(Path("page.hex")) << "<html><body>Firmware</body></html>\n";
  const std::string beyond = HexRecord(4, 0, {0x00, 0xFF}) + HexRecord(0, 0xFFF8, Pattern(16, 3));
  std::ofstream(Path("beyond.hex")) << beyond << HexRecord(1, 0, {});
  // What the file's check finds comes first, wherever its data reaches.
  std::ofstream(Path("beyond-bad.hex")) << beyond << ":0400100001020304E3\n" << HexRecord(1, 0, {});
  WriteBytes("empty.bin", {});
  WriteBytes("8k.bin", Pattern(8192, 1));
  fs::create_directories(Path("folder.hex"));
  fs::create_directories(Path("folder.bin"));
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
      {"flash " + Path("empty.bin").string(), "leer", false},
      {"flash " + Path("missing.bin").string(), "missing.bin wurde nicht gefunden!", false},
      {"flash " + Path("folder.hex").string(), "folder.hex ist ein Ordner!", false},
      {"flash " + Path("folder.bin").string(), "folder.bin ist ein Ordner!", false},
      {"flash " + Path("8k.bin").string() + " --address 0xFFF000", "16 MiB", false},
      {"flash " + Path("8k.bin").string() + " --address 0x3F000", "262144 Bytes", true},
  };
  for (const auto& c : cases) {
    const fs::path trace = Path("trace.txt");
    const Outcome outcome = Sim("--trace " + trace.string() + " handheld 0x0101 " + c.args);
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
    const std::string sent = ReadAll(trace);
    EXPECT_EQ(sent.find(" 03 01 01 f1"), std::string::npos) << c.args;  // erase
    EXPECT_EQ(sent.find(" 03 01 01 f4"), std::string::npos) << c.args;  // write
    if (!c.asksTheHandheld) {
      EXPECT_EQ(sent.find('>'), std::string::npos) << c.args << sent;
    }
  }
  EXPECT_EQ(ReadBytes(flash), factory);
}

TEST_F(HandheldCommand, MacAndEEPromWrittenAreReadBack) {
  ASSERT_EQ(Sim("handheld 0x0102 mac 0x2B3C").code, 0);
  const Outcome mac = Sim("--json handheld 258 mac");
  ASSERT_EQ(mac.code, 0) << mac.err;
  EXPECT_EQ(nlohmann::json::parse(mac.out)["mac_address"], "0x2B3C");
  EXPECT_EQ(Handheld(0x0102)["macAddress"], 0x2B3C);
  EXPECT_EQ(Handheld(0x0101)["macAddress"], 0x1A01);

  // 58 bytes up to the end of the 2 KiB EEPROM: two blocks each way, the last one short.
  const Bytes data = Pattern(58, 5);
  std::string hex;
  for (const uint8_t b : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  const Outcome written = Sim("handheld 0x0102 eeprom-write 1990 " + hex);
  ASSERT_EQ(written.code, 0) << written.err;
  const Outcome read = Sim("handheld 0x0102 eeprom-read 1990 58 --json");
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(nlohmann::json::parse(read.out)["data"], hex);
  const auto eeprom = Handheld(0x0102)["eeprom"].get<std::string>();
  ASSERT_EQ(eeprom.size(), 2 * 2048u);
  for (size_t i = 0; i < hex.size(); ++i)
    ASSERT_EQ(std::tolower(eeprom[2 * 1990 + i]), hex[i]) << i;
}

TEST_F(HandheldCommand, ReadingCommandsShowWhatTheHandheldsHold) {
  struct Case {
    const char* args;
    std::vector<std::string> shown;
  } cases[] = {
      {"handheld list", {"0x0101\n0x0102\n"}},
      {"--json handheld list", {R"("handhelds": [)", R"("0x0101",)", R"("0x0102")"}},
      {"handheld 0x0101 info",
       {"MAC-Adresse:", "0x1A01", "TotalSize:", "0x00040000 (262144)",
        "SoftwareVersion:", "0x0105"}},
      {"handheld 257 info --json", {R"("TotalSize": 262144)", R"("mac_address": "0x1A01")"}},
      {"handheld 0x0102 state --json", {R"("ADC_BatteryValue": 3100)", R"("RSSI": 180)"}},
      {"handheld 0x0101 eeprom-read 0 18", {"0x0000  01 08 0F", "0x0010  71 78\n"}},
      {"handheld cable version", {"XBusVersion:", "3", "0x0123"}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Sim(c.args);
    EXPECT_EQ(outcome.code, 0) << c.args << ": " << outcome.err;
    for (const std::string& text : c.shown)
      EXPECT_NE(outcome.out.find(text), std::string::npos) << c.args << ": " << outcome.out;
  }
}

// Each command that changes a handheld, run as a script would, and judged from what the
// handheld keeps in the station's folder.
TEST_F(HandheldCommand, EveryCommandThatChangesAHandheldLeavesItInTheFolder) {
  struct Case {
    const char* args;
    const char* field;  // of the wireless handheld 0x0101, or of the cable handheld
    bool cable;
    nlohmann::json value;
  } cases[] = {
      {"handheld 0x0101 testmode on --mask 5", "testMode", false, true},
      {"handheld 0x0101 testmode on --mask 5", "displayMask", false, 5},
      {"handheld 0x0101 testmode off", "testMode", false, false},
      {"handheld 0x0101 brightness 40 50", "brightness", false, 40},
      {"handheld 0x0101 brightness 40 50", "contrast", false, 50},
      {"handheld 0x0101 lockui 12", "uiLockTime", false, 12},
      {"handheld 0x0101 reset", "resets", false, 1},
      {"handheld 0x0101 mac 0x1A09", "macAddress", false, 0x1A09},
      {"handheld cable testmode on", "testMode", true, true},
      {"handheld cable testmode off", "testMode", true, false},
      {"handheld cable reset", "resets", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(Path("stations"));
    // Off is only off after on.
    if (std::string(c.args).find(" off") != std::string::npos) {
      ASSERT_EQ(Sim(std::string(c.args).replace(std::string(c.args).find(" off"), 4, " on")).code,
                0);
    }
    const Outcome outcome = Sim(c.args);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto station = nlohmann::json::parse(ReadAll(StationDir() / "station.json"));
    const nlohmann::json& handheld = c.cable ? station["cableHandheld"] : Handheld(0x0101);
    EXPECT_EQ(handheld[c.field], c.value) << handheld.dump();
  }
  // A symbol and a group of symbols, at their index.
  fs::remove_all(Path("stations"));
  ASSERT_EQ(Sim("handheld 0x0101 symbol 7 on").code, 0);
  ASSERT_EQ(Sim("handheld 0x0101 symbols 3 9").code, 0);
  EXPECT_EQ(Handheld(0x0101)["symbols"].get<std::string>().substr(14, 2), "01");
  EXPECT_EQ(Handheld(0x0101)["symbolGroups"].get<std::string>().substr(6, 2), "09");
}

TEST_F(HandheldCommand, CableFlashLandsDecodedAtItsSegment) {
  // Two blocks, the second padded with 0xFF.
  const Bytes image = Pattern(200, 3);
  const Outcome outcome =
      Sim("handheld cable flash " + WriteBytes("cable.bin", image).string() + " --segment 10");
  ASSERT_EQ(outcome.code, 0) << outcome.out << outcome.err;
  const Bytes memory = ReadBytes(StationDir() / "cable.bin");
  ASSERT_EQ(memory.size(), 256 * 128u);
  EXPECT_TRUE(AllErased(memory, 0, 10 * 128));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin() + 10 * 128));
  EXPECT_TRUE(AllErased(memory, 10 * 128 + image.size(), memory.size()));
  EXPECT_EQ(
      nlohmann::json::parse(ReadAll(StationDir() / "station.json"))["cableHandheld"]["bootMode"],
      false);
}

TEST_F(HandheldCommand, WrongCallsEndWith2AndSendNothing) {
  WriteBytes("256.bin", Pattern(256, 0));
  std::ofstream(Path("good.hex")) << HexRecord(0, 0, {1, 2}) << HexRecord(1, 0, {});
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
    EXPECT_EQ(ReadAll(trace).find('>'), std::string::npos) << c.args;
  }
}

TEST_F(HandheldCommand, AnAbsentHandheldOrAStationWithoutItsApplicationFails) {
  WriteBytes("image.bin", Pattern(100, 0));
  const std::string calls[] = {"info", "mac", "eeprom-write 0 0a",
                               "flash " + Path("image.bin").string()};
  for (const std::string& args : calls) {
    const Outcome outcome = Sim("handheld 0x0999 " + args);
    EXPECT_EQ(outcome.code, 1) << args;
    EXPECT_NE(outcome.err.find("0x0999"), std::string::npos) << args << ": " << outcome.err;
  }
  // The bootloader passes nothing on to the handhelds.
  const fs::path state = StationDir() / "station.json";
  auto station = nlohmann::json::parse(ReadAll(state));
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
