// service backup and service restore: the records a host can write, saved and put back byte for
// byte, as the station's EEPROM in its state folder shows them.
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "ToolTest.h"
#include "device/HexText.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;

// The EEPROM in the simulated station's memory window, and its records there.
constexpr size_t kEeprom = 0x20000;
// 0x1000 bytes from offset 0x20000 of flash.bin, so Eeprom() covers 0x20000 to 0x20FFF and offsets
// into its result count from the start of the EEPROM: settings at 0x20, DCC settings at 0x40.
constexpr size_t kEepromSize = 0x1000;

// Judges a run from two sides: the EEPROM image in the station's folder shows what the station
// holds, and the request headers in a trace show what was sent. Comparing whole images also
// catches a stray write outside the records a test names.
class RecordBackup : public ToolTest {
 protected:
  // The serial number is the name of the station's folder; the default is the station that a run
  // with a single one simulates.
  std::string Eeprom(const std::string& serial = "0000012A") const {
    // Binary: a text stream under Windows would end at the first 0x1A.
    std::ifstream file(Path("stations") / serial / "flash.bin", std::ios::binary);
    const std::string window{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
    // With a missing or too short flash.bin the offset lies beyond the text, and substr throws
    // std::out_of_range. The test then fails, where two empty images would have compared equal.
    return window.substr(kEeprom, kEepromSize);
  }
  json Saved(const fs::path& file) const { return json::parse(ReadAll(file)); }
  // The request headers the program sent, in order, from a trace.
  std::vector<int> SentHeaders(const fs::path& trace) const {
    // Keeps order and repeats, so that tests can count how often a request went out.
    std::vector<int> headers;
    std::istringstream in(ReadAll(trace));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      // A sent line has " > " before its bytes; the first byte is the frame's length, the second
      // its header. " > 0a 15 55 00" yields 0x15, and answers, marked " < ", do not match.
      if (std::regex_search(line, m, std::regex(" > [0-9a-f]{2} ([0-9a-f]{2})"))) {
        headers.push_back(std::stoi(m[1], nullptr, 16));
      }
    }
    return headers;
  }
};

// Saves a station with odd bytes, changes its records, restores them and compares the whole
// EEPROM. The bytes in "raw" have to carry the restore, since the field texts cannot tell such
// values apart.
TEST_F(RecordBackup, RecordsComeBackByteForByteAlsoValuesNoFieldListNames) {
  // Bytes that no field names: an ordinal without a name, Boolean bytes other than 0 and 1,
  // and reserved bytes that are not 0.
  const std::vector<uint8_t> security = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x02, 0xA5};
  // The first byte, 7, is DefaultSpeedSteps. Names exist for 0 to 2 alone, so the backup has to
  // give this one as the number 7.
  const std::vector<uint8_t> settings = {0x07, 0x02, 0xFF, 0x05, 0x09, 0x03, 0x00, 0xFE,
                                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // An Intel HEX file: the type 4 record sets the upper address half to 0x4002, so 0x8010 and
  // 0x8020 mean 0x40028010 and 0x40028020, which are EEPROM offsets 0x10 and 0x20. Type 1 ends the
  // file.
  const device::HexFile unusual(device::Record(0, 4, {0x40, 0x02}) +
                                device::Record(0x8010, 0, security) +
                                device::Record(0x8020, 0, settings) + device::Record(0, 1, {}));
  ASSERT_EQ(Sim("flash --eeprom " + unusual.Path()).code, 0);
  ASSERT_EQ(Sim("service autoinform 0xDEADBEEF").code, 0);
  // Taken after the last preparing write and before the backup, so it is the state that the file
  // describes and the restore has to reach again.
  const std::string before = Eeprom();
  const fs::path file = Path("records.json");
  const Outcome saved = Sim("service backup " + file.string());
  ASSERT_EQ(saved.code, 0) << saved.err;
  const json records = Saved(file)["records"];
  EXPECT_EQ(records["settings"]["raw"], "0702FF05090300FE0102030405060708");
  EXPECT_EQ(records["security"]["raw"], "3412FFFF008002A5");
  EXPECT_EQ(records["settings"]["fields"]["DefaultSpeedSteps"], 7);
  EXPECT_EQ(records["autoinform"]["fields"]["AutoInformFlags"], 0xDEADBEEFu);
  // With --json the document that is written is also the answer.
  const Outcome answered = Sim("--json service backup " + Path("again.json").string());
  ASSERT_EQ(answered.code, 0) << answered.err;
  const json document = json::parse(answered.out);
  EXPECT_EQ(document, Saved(Path("again.json")));
  EXPECT_EQ(document["format"], "tvxboot-records");
  EXPECT_EQ(document["serial"], "0000012A");
  // The record's field is a number, 0x12A, while the document's own "serial" above is the text
  // with eight hex digits.
  EXPECT_EQ(document["records"]["serial"]["fields"]["SerialNumber"], 0x12A);
  EXPECT_EQ(document["records"]["settings"]["size"], 16);

  // Changes three records, so the restore has to write more than one of them to get back to the
  // image taken before.
  ASSERT_EQ(Sim("service settings ChannelCount=1 EnableRailCom=nein").code, 0);
  ASSERT_EQ(Sim("service security Code=1").code, 0);
  ASSERT_EQ(Sim("service autoinform 0").code, 0);
  // Without a real difference here, the equality after the restore would prove nothing.
  ASSERT_NE(Eeprom(), before);
  const Outcome restored = Sim("service restore " + file.string());
  ASSERT_EQ(restored.code, 0) << restored.out << restored.err;
  // The saved byte is neither 0 nor 1 but reads as "ja", so the change is told by the field's name
  // although the byte written back is not 1.
  EXPECT_NE(restored.out.find("EnableRailCom nein → ja"), std::string::npos) << restored.out;
  EXPECT_EQ(Eeprom(), before);
  EXPECT_NE(Sim("service autoinform").out.find("0xDEADBEEF"), std::string::npos);

  // A Boolean byte written as 1 reads "ja" as the saved one did: the bytes tell them apart.
  ASSERT_EQ(Sim("service settings EnableRailCom=ja").code, 0);
  // The field reads the same as in the file, yet the image differs: a restore that compared field
  // texts would find nothing to write.
  ASSERT_NE(Eeprom(), before);
  const Outcome bytes = Sim("service restore " + file.string());
  ASSERT_EQ(bytes.code, 0) << bytes.out << bytes.err;
  // No field text differs, so the line for the record shows its bytes instead.
  EXPECT_NE(bytes.out.find("settings: Bytes "), std::string::npos) << bytes.out;
  EXPECT_EQ(Eeprom(), before);
}

// Follows the requests of three restores in their traces: one record differs, then none, then one
// differs while another is missing from the file.
TEST_F(RecordBackup, OnlyTheRecordsThatDifferAreWrittenAndEachIsReadBack) {
  const fs::path file = Path("records.json");
  const Outcome backup = Sim("service backup " + file.string());
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_EQ(backup.out, "Die Datensätze der Station 0000012A (security, settings, dcc, "
                        "autoinform, serial) sind in " + file.string() + " gesichert.\n");
  // The file holds 10 for this field, so the DCC settings are the one record that differs.
  ASSERT_EQ(Sim("service dcc ProgramPackageCount=99").code, 0);
  const fs::path trace = Path("trace.txt");
  const Outcome restored = Sim("--trace " + trace.string() + " service restore " + file.string());
  ASSERT_EQ(restored.code, 0) << restored.err;
  // One text over five lines also pins the order of the records and that the four equal ones are
  // named as "gleich".
  EXPECT_NE(restored.out.find("security: gleich\nsettings: gleich\ndcc: ProgramPackageCount 99 "
                              "→ 10\nautoinform: gleich\nserial: gleich\n"),
            std::string::npos)
      << restored.out;
  const std::vector<int> sent = SentHeaders(trace);
  const auto count = [&](int header) { return std::count(sent.begin(), sent.end(), header); };
  // 0x17 writes the DCC settings and 0x16 reads them.
  EXPECT_EQ(count(0x17), 1) << "the DCC settings written once";
  EXPECT_EQ(count(0x16), 2) << "read before and read back after";
  // The write requests of the four records that already match the file.
  for (const int write : {0x11, 0x13, 0x15, 0x50})
    EXPECT_EQ(count(write), 0) << write;
  // Nothing differs any more: nothing is written.
  const Outcome again = Sim("--trace " + trace.string() + " service restore " + file.string());
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("Nichts zu schreiben."), std::string::npos) << again.out;
  const std::vector<int> none = SentHeaders(trace);
  for (const int write : {0x11, 0x13, 0x15, 0x17, 0x50})
    EXPECT_EQ(std::count(none.begin(), none.end(), write), 0) << write;

  // A record the file does not hold stays as the station has it.
  json partial = Saved(file);
  // Removes the key itself, so the file is one without this record and not one with a null in its
  // place.
  partial["records"].erase("settings");
  const fs::path without = Path("without-settings.json");
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // program reads it.
  std::ofstream(without) << partial.dump();
  ASSERT_EQ(Sim("service settings ChannelCount=1").code, 0);
  // Gives this restore something to write, which shows that a missing record does not keep the
  // others from being restored.
  ASSERT_EQ(Sim("service dcc ProgramPackageCount=98").code, 0);
  // Read after ChannelCount was set to 1: these 16 bytes differ from the saved ones, so a restore
  // that wrote them anyway would be noticed.
  const std::string settings = Eeprom().substr(0x20, 16);
  const Outcome kept = Sim("--trace " + trace.string() + " service restore " + without.string());
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.out.find("settings: nicht in der Datei, bleibt unverändert\n"), std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("dcc: geschrieben und zurückgelesen\n"), std::string::npos) << kept.out;
  const std::vector<int> partly = SentHeaders(trace);
  EXPECT_EQ(std::count(partly.begin(), partly.end(), 0x13), 0);
  EXPECT_EQ(std::count(partly.begin(), partly.end(), 0x17), 1);
  EXPECT_EQ(Eeprom().substr(0x20, 16), settings);
}

// A record saved from one garbled answer would be written back as the station's own: each is
// read twice, and one that differs saves nothing.
TEST_F(RecordBackup, ARecordThatReadsDifferentlyTwiceOrDoesNotComeIsNotSaved) {
  // A first run makes the station's folder; without its flash.bin Eeprom() would have nothing to
  // read.
  ASSERT_EQ(Sim("list").code, 0);
  const std::string eeprom = Eeprom();
  // "@0x14" picks the request by its header and "#2" its second occurrence, so both the first and
  // the second reading get garbled. "=3" names the byte of the answer, counted from 0: after
  // length and header, 3 is the second byte of the serial number.
  const struct {
    const char* fault;
    const char* told;
  } cases[] = {
      {"corrupt@0x14", "zweimal verschieden"},
      {"corrupt@0x14#2", "zweimal verschieden"},
      {"corrupt=3@0x10#2", "zweimal verschieden"},
      {"drop@0x10", "ihre Seriennummer nicht geliefert; nichts wurde gesichert."},
  };
  for (const auto& [fault, told] : cases) {
    SCOPED_TRACE(fault);
    const fs::path file = Path("records.json");
    const Outcome saved =
        Sim(std::string("--sim-fault ") + fault + " service backup " + file.string());
    EXPECT_EQ(saved.code, 1) << saved.out;
    EXPECT_NE(saved.err.find(told), std::string::npos) << saved.err;
    // Looks for the name anywhere in an entry's path, so a partly written file with something
    // added to "records.json" counts as a leftover too.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      EXPECT_EQ(entry.path().string().find("records.json"), std::string::npos) << entry.path();
    }
    // A backup that fails must leave the station as it was, too.
    EXPECT_EQ(Eeprom(), eeprom);
  }
}

// Sends the DCC settings through a restore with disturbed readings. Exit code and EEPROM are
// checked apart from each other, because a restore may have to report failure although the station
// did take the record.
TEST_F(RecordBackup, AReadBackTellsWhetherTheStationTookTheRecordOnlyWhenTwoReadingsAgree) {
  const fs::path file = Path("records.json");
  ASSERT_EQ(Sim("service backup " + file.string()).code, 0);
  // The 12 bytes of the DCC settings as the backup saved them, the measure for "taken" below.
  const std::string saved = Eeprom().substr(0x40, 12);
  // Reading 1 of 0x16 comes before the write, 2 is the read-back, 3 decides. With byte 5 garbled
  // in 2 and byte 6 in 3, the two disagree and nothing is proven. The flipped address 0x40028040
  // is EEPROM offset 0x40, the record's first byte.
  const struct {
    const char* fault;
    int code;
    const char* told;  // the DCC settings' line
    bool taken;        // the station holds the saved record afterwards
  } cases[] = {
      // The DCC settings' second reading is the read-back; a third one decides.
      {"corrupt=5@0x16#2", 0, "dcc: geschrieben und zurückgelesen", true},
      {"corrupt=5@0x16#2,corrupt=6@0x16#3", 1, "zweimal verschieden zurückgelesen", true},
      // The read-back, or the reading that would decide, does not come.
      {"drop@0x16#2", 1, "dcc: geschrieben, aber danach nicht geliefert", true},
      {"corrupt=5@0x16#2,drop@0x16#3", 1, "danach nicht mehr geliefert", true},
      // The station keeps another byte than it was sent.
      {"flip=0x40028040:0@0x17", 1, "dcc: nicht übernommen", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Makes the record differ from the file again in each round; an equal one would not be
    // written, and the faults on 0x17 and on the second 0x16 would not strike.
    ASSERT_EQ(Sim("service dcc ProgramPackageCount=99").code, 0);
    const Outcome restored =
        Sim(std::string("--sim-fault ") + c.fault + " --json service restore " + file.string());
    EXPECT_EQ(restored.code, c.code) << restored.out << restored.err;
    // The document comes on standard output after a failed restore as well, so it can be parsed
    // whatever the exit code is.
    const json document = json::parse(restored.out);
    EXPECT_EQ(document["result"], c.code == 0 ? "success" : "failure");
    std::string told;
    std::string state;
    for (const json& record : document["records"]) {
      if (record["record"] != "dcc") continue;
      // The document keeps the record's name apart from its text; putting them together lets the
      // cases quote the line as the plain output has it.
      told = "dcc: " + record["text"].get<std::string>();
      state = record["state"];
    }
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    // "failed" means not confirmed: in three of the cases the station holds the saved bytes all
    // the same.
    EXPECT_EQ(state, c.code == 0 ? "written" : "failed");
    EXPECT_EQ(Eeprom().substr(0x40, 12) == saved, c.taken);
  }
}

// Hands the program files with one thing wrong in each, and expects exit code 2, a message that
// names the reason, an empty trace and an untouched EEPROM.
TEST_F(RecordBackup, AFileThatDoesNotFitThisStationIsRefusedBeforeAnythingIsSent) {
  const fs::path good = Path("records.json");
  ASSERT_EQ(Sim("service backup " + good.string()).code, 0);
  // Sets the station apart from the good file, so that a restore which went through in spite of
  // the bad file would change the EEPROM.
  ASSERT_EQ(Sim("service settings ChannelCount=1").code, 0);
  const std::string eeprom = Eeprom();
  // Starts from a fresh copy of the good file for each case, so one case's change does not reach
  // the next, and returns the text to write.
  const auto changed = [&](const std::function<void(json&)>& change) {
    json document = Saved(good);
    change(document);
    return document.dump();
  };
  const struct {
    const char* what;
    std::string text;
    const char* told;
  } cases[] = {
      {"a record of another size", changed([](json& d) {
         // Size and raw bytes agree with each other, 18 bytes being 36 digits, so the refusal has
         // to come from comparing with the 16 bytes of the station's record.
         d["records"]["settings"]["size"] = 18;
         d["records"]["settings"]["raw"] = std::string(36, '0');
       }),
       "anderen Firmware-Version"},
      {"raw bytes cut short", changed([](json& d) { d["records"]["dcc"]["raw"] = "0102"; }),
       "Hex-Paare"},
      {"a field edited without its bytes",
       changed([](json& d) { d["records"]["settings"]["fields"]["ChannelCount"] = 2; }),
       "passen nicht zu seinen Bytes"},
      {"a firmware backup's metadata", R"({"format": "tvxboot-backup"})", "keine Sicherung"},
      {"no JSON", "records", "keine Sicherung"},
      // An edited file may give any type anywhere: refused, never a crash.
      {"a format that is a number", changed([](json& d) { d["format"] = 5; }), "keine Sicherung"},
      {"a format version as text", changed([](json& d) { d["format_version"] = "1"; }),
       "Formatversion"},
      {"a serial number that is null", changed([](json& d) { d["serial"] = nullptr; }),
       "Seriennummer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = Path("bad.json");
    std::ofstream(file) << c.text;
    const fs::path trace = Path("trace.txt");
    const Outcome refused = Sim("--trace " + trace.string() + " service restore " + file.string());
    EXPECT_EQ(refused.code, 2) << refused.out;
    EXPECT_NE(refused.err.find(c.told), std::string::npos) << refused.err;
    // Not even a request that merely reads or identifies the station may go out: the file is
    // judged first.
    EXPECT_TRUE(SentHeaders(trace).empty());
    EXPECT_EQ(Eeprom(), eeprom);
  }
}

// Runs with two simulated stations, 0000012A and 0000012B, and restores the first one's file to
// the second, so the serial number is the record that must not simply follow the others.
TEST_F(RecordBackup, TheSerialNumberStaysWithItsStationUnlessForced) {
  const fs::path file = Path("records.json");
  ASSERT_EQ(Sim("--station 0000012A service backup " + file.string(), 2).code, 0);
  // Makes the second station's settings differ, so that their equality afterwards comes from the
  // restore.
  ASSERT_EQ(Sim("--station 0000012B service settings ChannelCount=1", 2).code, 0);
  const Outcome moved = Sim("--station 0000012B service restore " + file.string(), 2);
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_NE(moved.out.find("serial: bleibt 0x0000012B"), std::string::npos) << moved.out;
  const std::string settings = Eeprom("0000012A").substr(0x20, 16);
  EXPECT_EQ(Eeprom("0000012B").substr(0x20, 16), settings);
  // 0x0000012B with its lowest byte first. The length 4 is needed because the text holds zero
  // bytes, at the first of which it would otherwise end.
  EXPECT_EQ(Eeprom("0000012B").substr(0, 4), std::string("\x2B\x01\0\0", 4));
  // The file's text naming this station does not make another's serial number record its own.
  json claimed = Saved(file);
  // Changes the document's own "serial" alone; the serial number record inside still holds 0x12A,
  // and that is what has to count.
  claimed["serial"] = "0000012B";
  const fs::path edited = Path("claimed.json");
  std::ofstream(edited) << claimed.dump();
  const Outcome misnamed = Sim("--station 0000012B service restore " + edited.string(), 2);
  ASSERT_EQ(misnamed.code, 0) << misnamed.err;
  EXPECT_NE(misnamed.out.find("serial: bleibt 0x0000012B"), std::string::npos) << misnamed.out;
  EXPECT_EQ(Eeprom("0000012B").substr(0, 4), std::string("\x2B\x01\0\0", 4));
  const Outcome forced = Sim("--station 0000012B service restore --force " + file.string(), 2);
  ASSERT_EQ(forced.code, 0) << forced.err;
  // The EEPROM now holds 0x0000012A, while the station's folder is still found under its former
  // name.
  EXPECT_EQ(Eeprom("0000012B").substr(0, 4), std::string("\x2A\x01\0\0", 4));
}

}  // namespace
}  // namespace tvx::cli::testing
