// tvxboot service against a simulated station: what a write leaves in the station's EEPROM is
// read from its state folder's station.json, what went over the wire from --trace.
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

using nlohmann::json;

// Runs the program against a simulated station whose state lives in station.json between runs.
// Tests read that file to see what a write left there, edit it to prepare values the program
// itself would not write, and take the requests from trace.txt.
class ServiceCommand : public ToolTest {
 protected:
  fs::path StationFile() const { return Path("stations") / "0000012A" / "station.json"; }
  // Parses the file anew on each call, so it shows the state after the latest run; a value kept
  // from an earlier call does not follow.
  json Station() const { return json::parse(ReadAll(StationFile())); }
  // Reads, changes and rewrites the whole file, so fields the change does not touch stay. It needs
  // the station's folder, which a first run makes, and takes effect with the next run.
  void Edit(const std::function<void(json&)>& change) const {
    json station = Station();
    change(station);
    // The unnamed stream is closed at the end of the statement, before another run can open the
    // file.
    std::ofstream(StationFile()) << station.dump(2);
  }
  // The frames the last traced run sent to the station ("0a 15 55 00 ...").
  std::vector<std::string> SentFrames() const {
    // Reads the fixed path that Traced() writes to; after a plain Sim() run the frames would be
    // those of an earlier traced run.
    std::istringstream lines(ReadAll(Path("trace.txt")));
    std::vector<std::string> sent;
    for (std::string line; std::getline(lines, line);) {
      const size_t to = line.find(" > ");
      // Skips the three characters of " > ", so a frame starts with its length byte, then its
      // header.
      if (to != std::string::npos) sent.push_back(line.substr(to + 3));
    }
    return sent;
  }
  // Whether one of them starts with these bytes.
  bool Sent(const std::string& start) const {
    // Held in a variable because both iterators below have to come from the same vector; each call
    // of SentFrames() makes a new one.
    const auto frames = SentFrames();
    // Compares text, so the bytes have to be given as the trace writes them: two lower-case hex
    // digits each, with a space between, as in "03 82 ff".
    return std::any_of(frames.begin(), frames.end(),
                       [&](const std::string& frame) { return frame.starts_with(start); });
  }
  // The trace's path is the same for each run, so SentFrames() has to be asked before the next
  // traced run.
  Outcome Traced(const std::string& args, int stations = 1) const {
    return Sim("--trace " + Path("trace.txt").string() + " " + args, stations);
  }
};

// Writes fields in three records with mixed spellings: other upper and lower case, hexadecimal
// numbers, names or ordinals for enumerations, ja, nein and true for Booleans. The values are
// checked in station.json, then in the plain and the JSON output.
TEST_F(ServiceCommand, RecordsWrittenByFieldNameReachTheEepromAndAreReadBack) {
  ASSERT_EQ(Sim("service serial").code, 0);  // makes the station's folder
  // What the station keeps in its reserved bytes is not this program's to change.
  Edit([](json& s) { s["settings"]["reserved"] = "0102030405060708"; });
  // "expected" also lists fields the command does not name, such as coolingTemperature 70 or the
  // reserved bytes, to show that they survive the write. Code=0xA5 has to arrive as 165 and ss128
  // as its ordinal 2.
  struct Case {
    std::string args;
    const char* section;  // in station.json
    json expected;        // a part of that section
    const char* shown;    // a line of the read-back output
  } cases[] = {
      {"security maxworkingtemperature=90 UseForProduction=ja Code=0xA5",
       "security",
       {{"maxWorkingTemperature", 90},
        {"useForProduction", 1},
        {"code", 165},
        {"coolingTemperature", 70}},
       "Code: 165\n"},
      {"settings DefaultSpeedSteps=ss128 KEYSTOPMODE=ksmemergencystoptoggle EnableRailCom=nein "
       "ProgrammingType=1 WirelessLostMode=wlmNothing ChannelCount=255",
       "settings",
       {{"defaultSpeedSteps", 2},
        {"keyStopMode", 1},
        {"enableRailCom", 0},
        {"programmingType", 1},
        {"wirelessLostMode", 2},
        {"channelCount", 255},
        {"wirelessLostTime", 5},
        {"reserved", "0102030405060708"}},
       "DefaultSpeedSteps: ss128 (2)\n"},
      {"dcc BitVerifyToOne=true ProgrammingSCDLimit=65535 StartupResetPackageCount=0",
       "dccSettings",
       {{"bitVerifyToOne", 1},
        {"programmingScdLimit", 65535},
        {"startupResetPackageCount", 0},
        {"externalScdLimit", 4000}},
       "ProgrammingSCDLimit: 65535\n"},
  };
  for (const auto& c : cases) {
    const Outcome written = Sim("service " + c.args);
    EXPECT_EQ(written.code, 0) << c.args << ": " << written.err;
    EXPECT_NE(written.out.find(c.shown), std::string::npos) << written.out;
    const json section = Station()[c.section];
    // Walks the expected keys alone, so a field missing from the list is not checked here.
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(section[key], value) << c.section << "." << key;
  }

  const Outcome read = Sim("service settings --json");
  ASSERT_EQ(read.code, 0) << read.err;
  const json settings = json::parse(read.out);
  // Written as KEYSTOPMODE and in lower-case values above, the fields come back in the program's
  // own spelling; enumerations are given by name and Booleans as JSON Booleans, while station.json
  // holds numbers.
  EXPECT_EQ(settings["DefaultSpeedSteps"], "ss128");
  EXPECT_EQ(settings["KeyStopMode"], "ksmEmergencyStopToggle");
  EXPECT_EQ(settings["EnableRailCom"], false);
  EXPECT_EQ(settings["Reserved"], "0102030405060708");
  EXPECT_NE(Sim("service settings").out.find("Reserved: 01 02 03 04 05 06 07 08\n"),
            std::string::npos);
  // After a write, the record as it was read back.
  const Outcome written = Sim("service dcc ProgramPackageCount=12 --json");
  ASSERT_EQ(written.code, 0) << written.err;
  const json dcc = json::parse(written.out);
  EXPECT_EQ(dcc["ProgramPackageCount"], 12);
  // Not named in this command: the value stems from the dcc case above, so this also shows that
  // the write kept it.
  EXPECT_EQ(dcc["BitVerifyToOne"], true);
}

// Keeps an expected copy of three sections, changes in it what a command names and compares whole
// sections after each write. A write that built a record from decoded fields would turn a Boolean
// byte 7 into 1 and fail here.
TEST_F(ServiceCommand, AWriteChangesOnlyTheFieldsItNames) {
  ASSERT_EQ(Sim("service serial").code, 0);  // makes the station's folder
  // Booleans held as bytes other than 0 and 1, as a station's EEPROM may hold them.
  Edit([](json& s) {
    s["security"]["useForProduction"] = 7;
    s["settings"]["enableRailCom"] = 2;
    s["settings"]["enableBitModifyOnLongAddress"] = 255;
    s["dccSettings"]["bitVerifyToOne"] = 7;
  });
  const char* sections[] = {"security", "settings", "dccSettings"};
  // Filled after the edit, so it starts with the unusual Boolean bytes in it.
  json expected;
  for (const char* section : sections)
    expected[section] = Station()[section];
  const struct {
    const char* args;
    const char* section;
    json changed;  // in station.json; every other byte of every record stays as it was
  } cases[] = {
      {"settings ChannelCount=74", "settings", {{"channelCount", 74}}},
      {"security Code=1", "security", {{"code", 1}}},
      {"dcc ProgramPackageCount=9", "dccSettings", {{"programPackageCount", 9}}},
      // A Boolean that is named is written as 1; the one beside it keeps its byte.
      {"settings EnableRailCom=ja", "settings", {{"enableRailCom", 1}}},
  };
  for (const auto& c : cases) {
    const Outcome written = Sim(std::string("service ") + c.args);
    EXPECT_EQ(written.code, 0) << c.args << ": " << written.err;
    // Changes add up over the cases: in the last one channelCount must still be 74 from the first,
    // while enableRailCom goes from 2 to 1 and enableBitModifyOnLongAddress stays 255.
    expected[c.section].update(c.changed);
    // Read once per case, so the three comparisons see the same state of the file.
    const json station = Station();
    for (const char* section : sections)
      EXPECT_EQ(station[section], expected[section]) << c.args << ": " << section;
  }
}

// Gives commands with wrong fields, values or arguments and expects exit code 2, a message naming
// the mistake, no frame in the trace and an unchanged station.json.
TEST_F(ServiceCommand, UsageErrorsAreRefusedBeforeAnythingIsSent) {
  // Makes the station's folder, so there is a file to compare with at the end.
  ASSERT_EQ(Sim("service serial").code, 0);
  const std::string before = ReadAll(StationFile());
  // Several values lie just past a limit: 256 for one byte, 65536 for two, 0x100000000 for four.
  // -1 must be refused and not wrap round to the largest value. "Code=1 code=2" counts as the same
  // field twice, since case does not matter in names.
  const struct {
    const char* args;
    const char* message;
    bool hinted = true;  // points to the help
  } cases[] = {
      {"service security Temperature=1", "kein Feld Temperature"},
      {"service security Code=256", "Code=256: außerhalb von 0 bis 255"},
      {"service dcc ExternalSCDLimit=65536", "ExternalSCDLimit=65536: außerhalb"},
      {"service dcc ExternalSCDLimit=-1", "ExternalSCDLimit=-1: außerhalb"},
      {"service security HighCurrentLimit=12a", "keine ganze Zahl"},
      {"service security UseForProduction=vielleicht", "kein Wahrheitswert"},
      {"service settings DefaultSpeedSteps=ss64", "ss14 (0), ss28 (1), ss128 (2)"},
      {"service settings ProgrammingType=4", "ProgrammingType=4: unbekannter Wert"},
      {"service settings Reserved=0000000000000000", "unverändert"},
      {"service settings ChannelCount", "keine Zuweisung"},
      {"service security Code=1 code=2", "zweimal"},
      {"service serial 0x100000000", "außerhalb von 0 bis 4294967295"},
      {"service serial -1", "außerhalb"},
      {"service serial 1 2", "höchstens einen Wert"},
      {"service autoinform 0x", "keine ganze Zahl"},
      {"service rmbus-data", "genau eine Adresse"},
      {"service rmbus-program 256", "außerhalb von 0 bis 255"},
      {"service state now", "kein Argument"},
      {"service reboot", "Unbekannter Dienstbefehl reboot"},
      {"service", "braucht einen Unterbefehl"},
      {"service children --all", "Unbekannte Option"},
      {"service serial 1 --force", "--force gilt nur für service restore"},
      {"service backup", "genau eine Datei", false},
      {"service backup a.json b.json", "genau eine Datei", false},
      {"service restore", "genau eine Datei", false},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Traced(c.args);
    EXPECT_EQ(outcome.code, 2) << c.args;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.args << ": " << outcome.err;
    // The cases about the number of files set this to false, and for them the hint is not asked
    // for.
    if (c.hinted) {
      EXPECT_NE(outcome.err.find("tvxboot --help"), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(SentFrames().empty()) << c.args;
  }
  // Compares the file's text as a whole, after the last of the refused commands.
  EXPECT_EQ(ReadAll(StationFile()), before);
}

// Writes the two records that hold a single 32-bit number, and checks the output of the write, the
// stored value and a separate reading.
TEST_F(ServiceCommand, SerialNumberAndAutoInformFlagsAreWrittenAndReadBack) {
  // 4294967295 is 0xFFFFFFFF, the largest value that fits and one that a signed 32-bit number
  // could not hold. Decimal and hexadecimal input both come back as eight hex digits with the
  // decimal value behind.
  struct Case {
    const char* command;
    const char* value;
    const char* key;  // in station.json and in --json
    uint32_t expected;
    const char* shown;
  } cases[] = {
      {"serial", "4294967295", "serialNumber", 0xFFFFFFFF,
       "SerialNumber: 0xFFFFFFFF (4294967295)\n"},
      {"serial", "0x0000BEEF", "serialNumber", 0xBEEF, "SerialNumber: 0x0000BEEF (48879)\n"},
      {"autoinform", "0x10", "autoInformFlags", 0x10, "AutoInformFlags: 0x00000010 (16)\n"},
      {"autoinform", "0", "autoInformFlags", 0, "AutoInformFlags: 0x00000000 (0)\n"},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("service ") + c.command;
    const Outcome written = Sim(command + " " + c.value);
    EXPECT_EQ(written.code, 0) << command << ": " << written.err;
    // Compares the whole output, so a further line would fail the test as well.
    EXPECT_EQ(written.out, c.shown);
    EXPECT_EQ(Station()[c.key], c.expected) << command;
    const Outcome read = Sim(command + " --json");
    ASSERT_EQ(read.code, 0) << read.err;
    const json value = json::parse(read.out);
    // Takes the document's first member whatever it is called, so one check serves both commands.
    EXPECT_EQ(value.begin().value(), c.expected) << read.out;
  }
  // Reading takes the first of two stations; writing does not guess between them.
  EXPECT_EQ(Sim("service serial", 2).code, 0);
  const Outcome ambiguous = Sim("service serial 1", 2);
  // Exit code 2, as for a usage error: with two stations the command is incomplete until --station
  // names one.
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_NE(ambiguous.err.find("--station"), std::string::npos) << ambiguous.err;
}

// One read-back that differs is enough for a failure here; no further reading is made to decide.
TEST_F(ServiceCommand, ARecordThatReadsBackOtherwiseIsAFailure) {
  // The fourth request is the read-back (after identification, read and write); its Code byte
  // arrives inverted, as if the station had not taken the write.
  const Outcome outcome = Sim("--sim-fault corrupt=9@#4 service security Code=8");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_NE(outcome.err.find("nicht übernommen; zurückgelesen: Code 247 statt 8"),
            std::string::npos)
      << outcome.err;
}

// An answer that does not come after a write leaves open whether the write took; before any
// write it is only a failed reading.
TEST_F(ServiceCommand, AnAnswerThatDoesNotComeIsToldForWhatItLeavesOpen) {
  ASSERT_EQ(Sim("service serial").code, 0);
  // A serial number is written without reading it first, so the first 0x10 after "serial 5" is
  // already the read-back. The DCC settings are read before the write to keep the fields not
  // named, so there the read-back is the second 0x16.
  const struct {
    const char* args;
    const char* told;
  } cases[] = {
      {"--sim-fault drop@0x10 service serial", "Die Station hat ihre Seriennummer nicht geliefert."},
      {"--sim-fault drop@0x10 service serial 5",
       "Geschrieben, aber die Station hat ihre Seriennummer danach nicht geliefert"},
      {"--sim-fault drop@0x16 service dcc", "Die Station hat ihre DCC-Einstellungen nicht geliefert."},
      {"--sim-fault drop@0x16#2 service dcc ProgramPackageCount=9",
       "Geschrieben, aber die Station hat ihre DCC-Einstellungen danach nicht geliefert"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Sim(c.args);
    EXPECT_EQ(outcome.code, 1) << c.args;
    EXPECT_NE(outcome.err.find(c.told), std::string::npos) << c.args << ": " << outcome.err;
  }
}

// Covers the records that are read and not written, with values compared to station.json, and the
// one request that must end in an error.
TEST_F(ServiceCommand, StatusDataChildrenAndTheWirelessVersionThatNoFrameCarries) {
  const Outcome children = Sim("service children");
  ASSERT_EQ(children.code, 0) << children.err;
  EXPECT_EQ(children.out, "Count: 2\nNetworkAddress[0]: 0x0101\nNetworkAddress[1]: 0x0102\n");
  EXPECT_EQ(children.err, "");
  // In JSON the addresses are plain numbers in an array, without the numbered names of the text
  // output.
  EXPECT_EQ(json::parse(Sim("service children --json").out)["NetworkAddress"],
            json::array({0x0101, 0x0102}));

  // A Count beyond what the record holds lists no more than its 16 addresses.
  const Outcome inflated = Sim("--sim-fault corrupt=2@0x87 service children");
  // The odd Count is no failure: the addresses are listed with exit code 0 and the warning goes to
  // the error output.
  EXPECT_EQ(inflated.code, 0) << inflated.err;
  EXPECT_NE(inflated.out.find("Count: 253\n"), std::string::npos) << inflated.out;
  // Places past the two known handhelds are listed as they stand in the answer, with 0.
  EXPECT_NE(inflated.out.find("NetworkAddress[15]: 0x0000\n"), std::string::npos);
  EXPECT_EQ(inflated.out.find("NetworkAddress[16]"), std::string::npos);
  EXPECT_NE(inflated.err.find("meldet 253 Funkteilnehmer; ihre Antwort fasst nur 16 Adressen"),
            std::string::npos)
      << inflated.err;
  // A full record is no overflow.
  Edit([](json& s) {
    // Starts from an empty list, so the loop yields exactly 16 entries with the addresses 0x0101
    // to 0x0110.
    s["wirelessHandhelds"] = json::array();
    for (int i = 0; i < 16; ++i)
      s["wirelessHandhelds"].push_back({{"networkAddress", 0x0101 + i}});
  });
  const Outcome full = Sim("service children");
  EXPECT_EQ(full.code, 0) << full.err;
  EXPECT_NE(full.out.find("Count: 16\n"), std::string::npos) << full.out;
  EXPECT_NE(full.out.find("NetworkAddress[15]: 0x0110\n"), std::string::npos) << full.out;
  // 16 is the limit itself: a warning that began at 16 instead of above it would show up here.
  EXPECT_EQ(full.err, "");

  const Outcome state = Sim("service state --json");
  ASSERT_EQ(state.code, 0) << state.err;
  const json station = Station();
  // Compared with the station's file rather than a fixed number, so the test does not depend on
  // the simulation's starting values.
  EXPECT_EQ(json::parse(state.out)["Current"], station["systemState"]["current"]);
  EXPECT_EQ(json::parse(state.out)["LastNetworkAddress"],
            station["systemState"]["lastNetworkAddress"]);
  const Outcome railCom = Sim("service railcom --json");
  ASSERT_EQ(railCom.code, 0) << railCom.err;
  EXPECT_EQ(json::parse(railCom.out)["Address"], station["railCom"]["address"]);

  const Outcome version = Sim("service wireless-version --json");
  EXPECT_EQ(version.code, 1);
  // No part of a document may appear: whoever reads the JSON gets nothing, and the reason stands
  // in the error output.
  EXPECT_EQ(version.out, "");
  EXPECT_NE(version.err.find("66 Bytes"), std::string::npos) << version.err;
}

// Checks the exact bytes of both requests: length 3, header, and the address as one byte, so that
// 0xFF goes out as "ff" and is shown as 255.
TEST_F(ServiceCommand, FeedbackBusRequestsGoOutAsTheyAre) {
  const struct {
    const char* args;
    const char* frame;
    const char* field;  // the address's name in the output
    int address;
  } cases[] = {
      {"service rmbus-data 5", "03 81 05", "GroupAddress", 5},
      {"service rmbus-program 0xFF", "03 82 ff", "ModuleAddress", 255},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Traced(c.args);
    EXPECT_EQ(outcome.code, 0) << c.args << ": " << outcome.err;
    EXPECT_TRUE(Sent(c.frame)) << c.args;
    // The brackets make the first sum a std::string; two plain character pointers could not be
    // added.
    EXPECT_NE(outcome.out.find(c.field + (": " + std::to_string(c.address)) + "\n"),
              std::string::npos)
        << outcome.out;
    // Runs the command again with --json; the trace is a new one, so the frame has to be found in
    // it once more.
    const Outcome answer = Traced(c.args + std::string(" --json"));
    ASSERT_EQ(answer.code, 0) << answer.err;
    EXPECT_TRUE(Sent(c.frame)) << c.args;
    const json document = json::parse(answer.out);
    EXPECT_EQ(document[c.field], c.address);
    EXPECT_EQ(document["sent"], true);
  }
}

// Sets the station to its bootloader and expects the service commands to fail with exit code 1,
// with none of their requests in the trace.
TEST_F(ServiceCommand, OnlyTheStationsApplicationTakesThem) {
  const std::string saved = Path("records.json").string();
  // Has to come before the switch of mode: the restore below then gets a good file, and the mode
  // is what is left to refuse it for.
  ASSERT_EQ(Sim("service backup " + saved).code, 0);
  Edit([](json& s) { s["mode"] = "bootloader"; });
  const std::string calls[] = {"service serial", "service security Code=1",
                               "service rmbus-data 1", "service state",
                               "service backup " + Path("again.json").string(),
                               "service restore " + saved};
  for (const std::string& args : calls) {
    const Outcome outcome = Traced(args);
    EXPECT_EQ(outcome.code, 1) << args;
    EXPECT_NE(outcome.err.find("nicht mit ihrer Anwendung"), std::string::npos) << outcome.err;
    // The requests are looked for by length and header, such as "02 10" for reading the serial
    // number and "06 11" for writing its four bytes. The trace need not be empty, as finding out
    // the station's mode may itself take a request.
    for (const char* request : {"02 10", "02 14", "0a 15", "06 11", "03 81", "02 85"})
      EXPECT_FALSE(Sent(request)) << args << " sent " << request;
  }
  // The refused backup must not leave a file behind that could be taken for a saved one.
  EXPECT_FALSE(fs::exists(Path("again.json")));
}

}  // namespace
}  // namespace tvx::cli::testing
