/*
 * Saves simulated stations to a temporary directory, loads them back and compares, using
 * StateStore for the files and ToJson and FromJson for the text alone. A station's folder is named
 * after its USB serial; station.json holds the named fields, and .bin files hold the memory
 * images. Tests typically start from DefaultStation, change a field or spoil a file, and load
 * again. Failures are judged by their message, which must name the file or field at fault. The
 * round trip relies on a table of single changes, so a field added to the state is covered once it
 * has an entry there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "sim/Protocol.h"
#include "sim/Records.h"
#include "sim/StateStore.h"
#include "sim/StationJson.h"

namespace tvx::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Binary mode keeps line ends as they are, so that texts can be compared byte for byte. A file
// that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadBytes(const fs::path& path) {
  const std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// Replaces the whole content, and creates the file if there is none.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Replaces the one occurrence of from, so that an edit that misses its target fails loudly.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // If the first search found nothing, at + 1 wraps round to 0 and this search finds nothing
  // either, so the first check alone reports the miss.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Equal in the files and in memory: everything station.json holds, and the flash contents.
void ExpectSameState(const StationState& actual, const StationState& expected) {
  // The text covers the named fields, including the records kept in the EEPROM. Memory contents
  // are not in it and are compared one by one below.
  EXPECT_EQ(ToJson(actual), ToJson(expected));
  // Compared inside EXPECT_TRUE, so that a difference does not print whole memory images.
  EXPECT_TRUE(actual.memory == expected.memory);
  // The loop indexes both lists by the length of one. ASSERT ends this helper alone; the calling
  // test goes on.
  ASSERT_EQ(actual.wirelessHandhelds.size(), expected.wirelessHandhelds.size());
  for (size_t i = 0; i < actual.wirelessHandhelds.size(); ++i)
    EXPECT_TRUE(actual.wirelessHandhelds[i].flash == expected.wirelessHandhelds[i].flash) << i;
  EXPECT_TRUE(actual.cableHandheld.memory == expected.cableHandheld.memory);
}

// Tests work in dir, which one of them moves deeper below root. TearDown removes root, so that
// whatever lies beneath it goes too.
class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique, so that builds running their tests at the same time keep apart.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name tells the folders apart for a reader, the random number keeps simultaneous
    // runs apart.
    root = fs::path(::testing::TempDir()) / ("tvx-state-" + std::string(info->name()) + "-" +
                                             std::to_string(std::random_device()()));
    dir = root;
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<StateStore> OpenStore() {
    std::string error;
    auto store = StateStore::Open(dir, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }

  // A store holding one saved station.
  std::unique_ptr<StateStore> StoreWith(const StationState& station) {
    // Returns the store still open, so that a test can go on with the same object. Tests that need
    // just the files drop it.
    auto store = OpenStore();
    std::string error;
    EXPECT_TRUE(store->Save(station, error)) << error;
    return store;
  }

  std::vector<StationState> Load(StateStore& store, int count) {
    std::string error;
    // On failure the list is empty and error says why. The check below does not stop the test, so
    // callers assert the size again before they index the list.
    std::vector<StationState> stations = store.LoadOrCreate(count, error);
    EXPECT_EQ(stations.size(), static_cast<size_t>(count)) << error;
    return stations;
  }

  // Loading must fail with a message that holds every one of parts.
  void ExpectLoadFails(const std::vector<std::string>& parts) {
    // Opens a store of its own, so that nothing a former store may remember can stand in for the
    // files.
    auto store = OpenStore();
    std::string error;
    // An empty list is the sign of failure: a folder that cannot be read must not be replaced by a
    // fresh station.
    EXPECT_TRUE(store->LoadOrCreate(1, error).empty());
    for (const std::string& part : parts)
      EXPECT_THAT(error, HasSubstr(part));
  }

  fs::path root;
  fs::path dir;
  // The factory serial 0x12A of DefaultStation(0) as eight upper-case hex digits.
  const fs::path stationDir = "0000012A";
};

// One entry of the table below. The name appears in the trace when its check fails.
struct Change {
  const char* what;
  // Decides which way the check goes: the JSON text must differ from the factory's if true, and
  // must stay the same if false.
  bool inJson;  // false: it lives only in the flash files
  std::function<void(StationState&)> apply;
};

// Turns an edit of one record field into an edit of the station. Records are not plain members but
// are read from and written to the station as a whole, so the change is a read, an edit and a
// write. The other fields of the record go back as they were read.
template <typename Record>
std::function<void(StationState&)> Edit(Record (*read)(const StationState&),
                                        bool (*write)(StationState&, const Record&),
                                        std::function<void(Record&)> edit) {
  // Copies its captures, because the returned function outlives this call.
  return [=](StationState& s) {
    Record record = read(s);
    edit(record);
    // The result is not looked at here. A write that did nothing would leave the JSON text equal
    // to the factory's, and the table's test would report it.
    write(s, record);
  };
}

// One change per field, each to a value no other change uses: a field that station.json
// leaves out or does not read back shows as that field alone.
const std::vector<Change>& Changes() {
  using S = StationState;
  using Sec = SecurityRecord;
  using Set = SettingsRecord;
  using Dcc = DccSettingsRecord;
  using H = WirelessHandheldState;
  // Edits the second handheld, so that code which handled just the first one would be noticed.
  static const auto handheld = [](std::function<void(H&)> edit) {
    return [=](S& s) { edit(s.wirelessHandhelds[1]); };
  };
  // The order matters, because the round-trip test applies the entries one after another to the
  // same station as well as each to a fresh one. Removing the first handheld must therefore come
  // after the edits of index 1: from then on that index no longer exists, and later entries use
  // back().
  static const std::vector<Change> changes = {
      {"manufacturer", true, [](S& s) { s.manufacturer = "Müller & Söhne \"A\""; }},
      {"description", true, [](S& s) { s.description = "Zentrale\n2"; }},
      {"bootloaderVersion", true, [](S& s) { s.bootloaderVersion = 0x0207; }},
      {"firmwareVersion", true, [](S& s) { s.firmwareVersion = 0xFFFFFFFF; }},
      {"mode", true, [](S& s) { s.inBootloader = true; }},
      {"firmwareValid", true, [](S& s) { s.firmwareValid = false; }},
      {"sector readable", true, [](S& s) { s.sectors[1].permissions = proto::kWriteable | proto::kEraseable; }},
      {"sector writeable", true, [](S& s) { s.sectors[2].permissions = proto::kReadable | proto::kEraseable; }},
      {"sector eraseable", true, [](S& s) { s.sectors[3].permissions = proto::kReadable | proto::kWriteable; }},
      {"sector number", true, [](S& s) { s.sectors[5].number = 0x12345678; }},
      {"serialNumber", true, [](S& s) { WriteSerialNumber(s, 0xCAFEBABE); }},
      {"security.maxWorkingTemperature", true,
       Edit<Sec>(ReadSecurity, WriteSecurity, [](Sec& r) { r.maxWorkingTemperature = 0x0102; })},
      {"security.coolingTemperature", true,
       Edit<Sec>(ReadSecurity, WriteSecurity, [](Sec& r) { r.coolingTemperature = 0x0304; })},
      {"security.highCurrentLimit", true,
       Edit<Sec>(ReadSecurity, WriteSecurity, [](Sec& r) { r.highCurrentLimit = 0x0506; })},
      {"security.useForProduction", true,
       Edit<Sec>(ReadSecurity, WriteSecurity, [](Sec& r) { r.useForProduction = 7; })},
      {"security.code", true, Edit<Sec>(ReadSecurity, WriteSecurity, [](Sec& r) { r.code = 8; })},
      {"settings.defaultSpeedSteps", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.defaultSpeedSteps = 2; })},
      {"settings.enableRailCom", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.enableRailCom = 0; })},
      {"settings.enableBitModifyOnLongAddress", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.enableBitModifyOnLongAddress = 9; })},
      {"settings.keyStopMode", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.keyStopMode = 10; })},
      {"settings.programmingType", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.programmingType = 11; })},
      {"settings.wirelessLostMode", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.wirelessLostMode = 12; })},
      {"settings.wirelessLostTime", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.wirelessLostTime = 13; })},
      {"settings.channelCount", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.channelCount = 14; })},
      {"settings.reserved", true,
       Edit<Set>(ReadSettings, WriteSettings, [](Set& r) { r.reserved[7] = 0xFE; })},
      {"dccSettings.startupResetPackageCount", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.startupResetPackageCount = 21; })},
      {"dccSettings.continueResetPackageCount", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings,
                 [](Dcc& r) { r.continueResetPackageCount = 22; })},
      {"dccSettings.programPackageCount", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.programPackageCount = 23; })},
      {"dccSettings.bitVerifyToOne", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.bitVerifyToOne = 24; })},
      {"dccSettings.externalScdIncrement", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.externalScdIncrement = 25; })},
      {"dccSettings.internalScdIncrement", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.internalScdIncrement = 26; })},
      {"dccSettings.externalScdLimit", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.externalScdLimit = 0xFFFF; })},
      {"dccSettings.internalScdLimit", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.internalScdLimit = 0x0102; })},
      {"dccSettings.programmingScdLimit", true,
       Edit<Dcc>(ReadDccSettings, WriteDccSettings, [](Dcc& r) { r.programmingScdLimit = 27; })},
      {"autoInformFlags", true, [](S& s) { s.autoInformFlags = 0x8000000F; }},
      {"systemState.current", true, [](S& s) { s.systemState.current = -32768; }},
      {"systemState.filteredCurrent", true, [](S& s) { s.systemState.filteredCurrent = -1; }},
      {"systemState.temperature", true, [](S& s) { s.systemState.temperature = 32767; }},
      {"systemState.centralState", true, [](S& s) { s.systemState.centralState = 31; }},
      {"systemState.centralStateEx", true, [](S& s) { s.systemState.centralStateEx = 32; }},
      {"systemState.lastXBusAddress", true, [](S& s) { s.systemState.lastXBusAddress = 33; }},
      {"systemState.lastRssi", true, [](S& s) { s.systemState.lastRssi = 34; }},
      {"systemState.lastLqi", true, [](S& s) { s.systemState.lastLqi = 35; }},
      {"systemState.activeChannel", true, [](S& s) { s.systemState.activeChannel = 36; }},
      {"systemState.lastNetworkAddress", true,
       [](S& s) { s.systemState.lastNetworkAddress = 0xBEEF; }},
      {"railCom.state", true, [](S& s) { s.railCom.state = 41; }},
      {"railCom.reserved", true, [](S& s) { s.railCom.reserved = 42; }},
      {"railCom.address", true, [](S& s) { s.railCom.address = 0xABCD; }},
      {"railCom.temperature", true, [](S& s) { s.railCom.temperature = 43; }},
      {"railCom.speed", true, [](S& s) { s.railCom.speed = 44; }},
      {"wirelessModule.version", true, [](S& s) { s.wirelessModule.version = 0xFFFF; }},
      {"wirelessModule.name", true, [](S& s) { s.wirelessModule.name = std::string(64, 'n'); }},
      {"handheld.macAddress", true, handheld([](H& h) { h.macAddress = 0x7777; })},
      {"handheld.eeprom", true,
       handheld([](H& h) {
         // One byte changes and one is appended, so both the contents and the length of the eeprom
         // must come back from the text.
         h.eeprom[100] = 0x42;
         h.eeprom.push_back(0x01);
       })},
      {"handheld.resourceOffset", true, handheld([](H& h) { h.resourceOffset = 0x30000; })},
      {"handheld.flashValid", true, handheld([](H& h) { h.flashValid = 0; })},
      {"handheld.resourceVersion", true, handheld([](H& h) { h.resourceVersion = 0x00020001; })},
      {"handheld.resourceRequiredVersion", true,
       handheld([](H& h) { h.resourceRequiredVersion = 0x00020000; })},
      {"handheld.cpuType", true, handheld([](H& h) { h.cpuType = 0xDEADBEEF; })},
      {"handheld.softwareVersion", true, handheld([](H& h) { h.softwareVersion = 0x0200; })},
      {"handheld.adcPosition", true, handheld([](H& h) { h.adcPosition = 51; })},
      {"handheld.adcBattery", true, handheld([](H& h) { h.adcBattery = 52; })},
      {"handheld.numberButtons", true, handheld([](H& h) { h.numberButtons = 0x8001; })},
      {"handheld.functionButtons", true, handheld([](H& h) { h.functionButtons = 0x81; })},
      {"handheld.position", true, handheld([](H& h) { h.position = 53; })},
      {"handheld.lqi", true, handheld([](H& h) { h.lqi = 54; })},
      {"handheld.rssi", true, handheld([](H& h) { h.rssi = 55; })},
      {"handheld.testMode", true, handheld([](H& h) { h.testMode = true; })},
      {"handheld.displayMask", true, handheld([](H& h) { h.displayMask = 0x0F; })},
      {"handheld.brightness", true, handheld([](H& h) { h.brightness = 56; })},
      {"handheld.contrast", true, handheld([](H& h) { h.contrast = 57; })},
      {"handheld.symbols", true, handheld([](H& h) { h.symbols[7] = 0x55; })},
      {"handheld.symbolGroups", true, handheld([](H& h) { h.symbolGroups[255] = 0x01; })},
      {"handheld.uiLockTime", true, handheld([](H& h) { h.uiLockTime = 58; })},
      {"handheld.resets", true, handheld([](H& h) { h.resets = 59; })},
      // After the edits of handheld 1, which stays.
      {"handheld removed", true, [](S& s) { s.wirelessHandhelds.erase(s.wirelessHandhelds.begin()); }},
      {"cable.present", true, [](S& s) { s.cableHandheld.present = false; }},
      {"cable.xbusVersion", true, [](S& s) { s.cableHandheld.xbusVersion = 61; }},
      {"cable.xbusSubVersion", true, [](S& s) { s.cableHandheld.xbusSubVersion = 62; }},
      {"cable.softwareVersion", true, [](S& s) { s.cableHandheld.softwareVersion = 0x0456; }},
      {"cable.testMode", true, [](S& s) { s.cableHandheld.testMode = true; }},
      {"cable.bootMode", true, [](S& s) { s.cableHandheld.bootMode = true; }},
      {"cable.blockOpen", true, [](S& s) { s.cableHandheld.blockOpen = true; }},
      {"cable.pendingBlock", true, [](S& s) { s.cableHandheld.pendingBlock = {0xD0, 0x00, 0xFF}; }},
      {"cable.memory", false, [](S& s) { s.cableHandheld.memory[128 * 3 + 1] = 0x00; }},
      {"cable.blocksWritten", true, [](S& s) { s.cableHandheld.blocksWritten = 63; }},
      {"cable.blocksRejected", true, [](S& s) { s.cableHandheld.blocksRejected = 64; }},
      {"cable.resets", true, [](S& s) { s.cableHandheld.resets = 65; }},
      {"flash", false,
       [](S& s) {
         // The first and last bytes catch a file that is cut short or shifted. The one in the
         // middle is inverted, so it changes whatever the factory image holds there.
         s.memory.front() = 0x00;
         s.memory[0x1234] = static_cast<uint8_t>(~s.memory[0x1234]);
         s.memory.back() = 0x00;
       }},
      {"handheld flash", false,
       [](S& s) {
         // Uses back() because a single handheld is left when the entries are applied in order.
         // Again both ends of the image are touched.
         s.wirelessHandhelds.back().flash[0] = 0x00;
         s.wirelessHandhelds.back().flash.back() = 0x12;
       }},
  };
  // Built on first use and shared from then on. The entries keep no state between calls, so they
  // can be applied to several stations.
  return changes;
}

TEST_F(StateStoreTest, SavedStationLoadsBackWithEveryChange) {
  // Serves as the starting point for each single change and for the sum of them, and is itself
  // never altered.
  const StationState factory = DefaultStation(0);
  const std::string factoryJson = ToJson(factory);
  StationState changed = factory;
  for (const Change& change : Changes()) {
    SCOPED_TRACE(change.what);
    // Each change on its own shows in station.json, or in flash only.
    StationState alone = factory;
    change.apply(alone);
    // Checks both directions: a named field that ToJson forgets leaves the text unchanged, and
    // memory contents that slip into the text change it.
    EXPECT_EQ(ToJson(alone) != factoryJson, change.inJson);
    // Collects the changes in table order. The station saved below therefore carries the whole
    // table at once.
    change.apply(changed);
  }

  auto store = StoreWith(changed);
  const std::vector<StationState> loaded = Load(*store, 1);
  ASSERT_EQ(loaded.size(), 1u);
  // If a field is lost on the way through the files, the difference between the two texts shows
  // its name.
  ExpectSameState(loaded[0], changed);

  // What loads saves again to the same files.
  const std::string json = ReadText(dir / stationDir / "station.json");
  std::string error;
  ASSERT_TRUE(store->Save(loaded[0], error)) << error;
  // Saving a loaded station must reproduce the text exactly. Otherwise the file would change with
  // each run although nothing had happened to the station.
  EXPECT_EQ(ReadText(dir / stationDir / "station.json"), json);
}

TEST_F(StateStoreTest, StationJsonIsStableNamedAndHexWhereUsersLookForHex) {
  const std::string json = ToJson(DefaultStation(0));
  // The longer fragments span line breaks, so they also fix the order of the keys and the
  // indentation by two spaces. Addresses and sizes are hex strings, while counts and the serial
  // number are plain decimals: 298 is 0x12A.
  for (const char* part : {"{\n  \"usbSerial\": \"0000012A\",\n  \"manufacturer\"",
                           "\"mode\": \"application\"", "\"flashBase\": \"0x40008000\"",
                           "\"address\": \"0x40028000\",\n      \"size\": \"0x00001000\"",
                           "\"channelCount\": 16", "\"serialNumber\": 298"}) {
    EXPECT_THAT(json, HasSubstr(part));
  }
  // The quotes belong to the search, so the key flashBase does not match. Memory contents have no
  // place in this text.
  EXPECT_THAT(json, ::testing::Not(HasSubstr("\"flash\"")));
  // Unknown keys are a user's notes, not an error.
  StationState station = DefaultStation(0);
  std::string error;
  // The added key holds a list with an object in it, so unknown values must be skipped whole,
  // whatever their shape.
  EXPECT_TRUE(FromJson(Replace(json, "\"mode\"", "\"note\": [1, {}],\n  \"mode\""), station, error))
      << error;
  ExpectSameState(station, DefaultStation(0));
}

// The serial number and the settings also lie in the EEPROM part of flash.bin, which keeps the old
// values here. The text has to win, or a user's edit would be lost on loading.
TEST_F(StateStoreTest, AUsersEditOfStationJsonWinsOverFlashBin) {
  auto store = StoreWith(DefaultStation(0));
  const fs::path json = dir / stationDir / "station.json";
  std::string text = ReadText(json);
  // 264 is 0x0108. A number may be given as a decimal or as a hex string, and this edit switches
  // from one to the other.
  text = Replace(text, "\"firmwareVersion\": 264", "\"firmwareVersion\": \"0x0300\"");
  text = Replace(text, "\"channelCount\": 16", "\"channelCount\": 4");
  text = Replace(text, "\"serialNumber\": 298", "\"serialNumber\": \"0x00BC614E\"");
  WriteText(json, text);

  const std::vector<StationState> loaded = Load(*store, 1);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].firmwareVersion, 0x0300u);
  // 0x00BC614E is 12345678. It is read from the station's memory, so the value in the text must
  // have been carried over into the image.
  EXPECT_EQ(ReadSerialNumber(loaded[0]), 12345678u);
  const SettingsRecord settings = ReadSettings(loaded[0]);
  EXPECT_EQ(settings.channelCount, 4);
  EXPECT_EQ(settings.defaultSpeedSteps, 1);  // the rest of the record as before
  EXPECT_EQ(settings.wirelessLostTime, 5);
}

TEST_F(StateStoreTest, FromJsonKeepsWhatTheTextLeavesOut) {
  StationState station = DefaultStation(0);
  // Five different values, so that the fields left out below can be told apart. The third is
  // highCurrentLimit, the last is code.
  WriteSecurity(station, {1, 2, 3, 4, 5});
  const StationState before = station;
  std::string error;
  // Plain fields and records are merged into the station, but a list replaces the one before it.
  // The handheld entry names 258, which is 0x0102, the factory's second. The sector address
  // 1073905664 is 0x40028000, the start of the EEPROM.
  ASSERT_TRUE(FromJson(R"({"security": {"code": 7}, "wirelessHandhelds": [
                             {"networkAddress": 258, "testMode": true}],
                           "sectors": [
                             {"index": 255, "number": 0, "address": 1073905664,
                              "size": "0x1000", "readable": true}]})",
                       station, error))
      << error;

  const SecurityRecord security = ReadSecurity(station);
  // The text replaces the 5 in code with 7, while the neighbouring fields of the same record keep
  // their values.
  EXPECT_EQ(security.code, 7);
  EXPECT_EQ(security.highCurrentLimit, 3);
  // The handheld named is the one with that address, with its flash and eeprom.
  ASSERT_EQ(station.wirelessHandhelds.size(), 1u);
  EXPECT_TRUE(station.wirelessHandhelds[0].testMode);
  EXPECT_EQ(station.wirelessHandhelds[0].macAddress, before.wirelessHandhelds[1].macAddress);
  EXPECT_TRUE(station.wirelessHandhelds[0].flash == before.wirelessHandhelds[1].flash);
  EXPECT_TRUE(station.wirelessHandhelds[0].eeprom == before.wirelessHandhelds[1].eeprom);
  ASSERT_EQ(station.sectors.size(), 1u);
  EXPECT_EQ(station.sectors[0].address, 0x40028000u);
  // The factory's EEPROM sector is writeable too. The entry names readable alone, so permissions
  // it leaves out are not taken over from the old sector.
  EXPECT_EQ(station.sectors[0].permissions, proto::kReadable);
  EXPECT_EQ(station.firmwareVersion, before.firmwareVersion);
  EXPECT_TRUE(station.cableHandheld.memory == before.cableHandheld.memory);
  EXPECT_EQ(station.systemState.lastNetworkAddress, before.systemState.lastNetworkAddress);
}

// station.json with that many wireless handhelds, numbered from 1.
std::string ManyHandhelds(int count) {
  std::string json = R"({"wirelessHandhelds": [)";
  // The comma goes before each entry but the first, so a count of 2 gives [{"networkAddress":
  // 1},{"networkAddress": 2}].
  for (int i = 1; i <= count; ++i)
    json += (i > 1 ? "," : "") + std::string(R"({"networkAddress": )") + std::to_string(i) + "}";
  return json + "]}";
}

TEST_F(StateStoreTest, FromJsonNamesTheBadFieldAndChangesNothing) {
  // Numbers are tried one step beyond what their field can hold: 4294967296 for 32 bits, 65536 for
  // 16, 256 for 8, and 32768 and -32769 for signed 16-bit values. Texts and lists get the same
  // treatment, with a name of 65 characters and 65 handhelds where 64 is the limit.
  const struct {
    // Sector rows: 0x40007FFF is one byte below the flash base, and 0xFFFFF000 plus 0x2000 runs
    // past the 32-bit address space. Two bytes from 0x40008FFF touch both earlier sectors, and the
    // first of them is reported. Where sector 255 is absent or has just 16 bytes, the records that
    // live there cannot be stored, so the record is named and not the sector.
    std::string json;
    const char* names;  // what the message must hold
  } cases[] = {
      {R"({"firmwareVersion": 1,)", "JSON"},
      {"[1, 2]", "Objekt"},
      {R"({"firmwareVersion": "1.2"})", "firmwareVersion"},
      {R"({"firmwareVersion": -1})", "firmwareVersion"},
      {R"({"firmwareVersion": 4294967296})", "firmwareVersion"},
      {R"({"firmwareVersion": 1.5})", "firmwareVersion"},
      {R"({"bootloaderVersion": "0x1FFFFFFFF"})", "bootloaderVersion"},
      {R"({"usbSerial": "12345678A"})", "usbSerial"},
      {R"({"usbSerial": "XYZ"})", "usbSerial"},
      {R"({"manufacturer": 5})", "manufacturer"},
      {R"({"mode": "sleeping"})", "mode"},
      {R"({"firmwareValid": 1})", "firmwareValid"},
      {R"({"settings": {"channelCount": 256}})", "settings.channelCount"},
      {R"({"settings": {"reserved": "00"}})", "settings.reserved"},
      {R"({"security": {"highCurrentLimit": 65536}})", "security.highCurrentLimit"},
      {R"({"dccSettings": []})", "dccSettings"},
      {R"({"systemState": {"current": 32768}})", "systemState.current"},
      {R"({"systemState": {"temperature": -32769}})", "systemState.temperature"},
      {R"({"railCom": 5})", "railCom"},
      {R"({"wirelessModule": {"name": ")" + std::string(65, 'x') + R"("}})", "wirelessModule.name"},
      {R"({"sectors": {}})", "sectors"},
      {R"({"sectors": []})", "sectors"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000"}]})", "sectors[0].size"},
      {R"({"sectors": [{"index": 0, "address": "0x40008000", "size": 4096}]})", "sectors[0].index"},
      {R"({"sectors": [{"index": 256, "address": "0x40008000", "size": 4096}]})",
       "sectors[0].index"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000", "size": 0}]})", "sectors[0].size"},
      {R"({"sectors": [{"index": 1, "address": "0x40007FFF", "size": 4096}]})",
       "sectors[0].address"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000", "size": "0x4000001"}]})",
       "sectors[0].size"},
      {R"({"flashBase": "0xFFFFF000", "sectors": [
           {"index": 1, "address": "0xFFFFF000", "size": "0x2000"}]})",
       "sectors[0].size"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000", "size": 4096},
                       {"index": 2, "address": "0x40009000", "size": 4096},
                       {"index": 3, "address": "0x40008FFF", "size": 2}]})",
       "sectors[2]: überschneidet sich mit sectors[0]"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000", "size": 4096},
                       {"index": 1, "address": "0x40009000", "size": 4096}]})",
       "sectors[1].index"},
      {R"({"sectors": [{"index": 1, "address": "0x40008000", "size": 4096}],
           "serialNumber": 5})",
       "serialNumber"},
      {R"({"sectors": [{"index": 255, "address": "0x40008000", "size": 16}],
           "settings": {}})",
       "settings"},
      {R"({"wirelessHandhelds": [{"macAddress": 1}]})", "wirelessHandhelds[0].networkAddress"},
      {R"({"wirelessHandhelds": [{"networkAddress": 1}, {"networkAddress": 1}]})",
       "wirelessHandhelds[1].networkAddress"},
      {R"({"wirelessHandhelds": [{"networkAddress": 1, "eeprom": "0G"}]})",
       "wirelessHandhelds[0].eeprom"},
      {R"({"wirelessHandhelds": [{"networkAddress": 1, "eeprom": "123"}]})",
       "wirelessHandhelds[0].eeprom"},
      {R"({"wirelessHandhelds": [{"networkAddress": 1, "symbols": "FF"}]})",
       "wirelessHandhelds[0].symbols"},
      {R"({"cableHandheld": {"pendingBlock": 12}})", "cableHandheld.pendingBlock"},
      {ManyHandhelds(65), "wirelessHandhelds: mehr als 64"},
  };
  const StationState factory = DefaultStation(0);
  const std::string factoryJson = ToJson(factory);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh copy for each row, so that one wrongly accepted text cannot affect the next row.
    StationState station = factory;
    std::string error;
    EXPECT_FALSE(FromJson(c.json, station, error));
    // FromJson puts the file name in front itself, although it is handed a text and no path.
    EXPECT_THAT(error, ::testing::StartsWith("station.json: "));
    EXPECT_THAT(error, HasSubstr(c.names));
    // Some rows are good up to a later field, such as valid sectors followed by a serial number
    // with no room. Even then the station must stay as it was, so changes may take effect only
    // once the whole text has been accepted.
    EXPECT_EQ(ToJson(station), factoryJson);
    // Needed besides the text, because records are written into the memory image, which the JSON
    // does not show in full.
    EXPECT_TRUE(station.memory == factory.memory);
  }
}

TEST_F(StateStoreTest, TextThatIsNoJsonIsToldByLineAndColumn) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"mode": })", "station.json: kein gültiges JSON: Fehler in Zeile 1, Spalte 10 (Byte 10)"},
      // Columns count characters, an umlaut too.
      {"{\n  \"name\": \"\xC3\xA4\" x",
       "kein gültiges JSON: Fehler in Zeile 2, Spalte 15 (Byte 18)"},
      {"{\n  \"mode\": \"app", "kein gültiges JSON: endet vorzeitig in Zeile 2, Spalte 15"},
      {"", "kein gültiges JSON: die Datei ist leer"},
  };
  for (const auto& c : cases) {
    StationState station = DefaultStation(0);
    std::string error;
    // The station passed in does not matter here; reading stops at the syntax before any field is
    // looked at.
    EXPECT_FALSE(FromJson(c.text, station, error));
    EXPECT_THAT(error, HasSubstr(c.error)) << c.text;
  }
}

TEST_F(StateStoreTest, LoadOrCreateMakesTheMissingStationsAndTheirFiles) {
  // Neither of these folders exists yet, so the store has to make the whole path.
  dir /= "not/yet";
  auto store = OpenStore();
  const std::vector<StationState> created = Load(*store, 2);
  ASSERT_EQ(created.size(), 2u);
  // New stations take serials counting up from 0x12A.
  EXPECT_EQ(created[0].usbSerial, 0x12Au);
  EXPECT_EQ(created[1].usbSerial, 0x12Bu);
  ExpectSameState(created[1], DefaultStation(1));

  // Exactly the station's files: no temporary file is left behind.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / "0000012B"))
    files.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ::testing::ElementsAre("cable.bin", "flash.bin", "handheld-0101.bin",
                                            "handheld-0102.bin", "station.json"));
  EXPECT_EQ(fs::file_size(dir / "0000012B" / "flash.bin"), DefaultStation(1).memory.size());

  // This time the folders exist, so both stations are read from their files and must equal the
  // ones just made.
  const std::vector<StationState> again = Load(*store, 2);
  ASSERT_EQ(again.size(), 2u);
  ExpectSameState(again[0], created[0]);
  ExpectSameState(again[1], created[1]);
}

TEST_F(StateStoreTest, LoadOrCreateTakesFoldersInOrderAndSkipsTakenSerials) {
  // Leaves a gap on purpose: 0x12B is on disk and 0x12A is not. The changed firmware version shows
  // later that the station was loaded and not made anew.
  StationState second = DefaultStation(1);
  second.firmwareVersion = 0x0222;
  StationState other = DefaultStation(0);
  other.usbSerial = 0x00ABCDEF;
  auto store = StoreWith(second);
  std::string error;
  ASSERT_TRUE(store->Save(other, error)) << error;
  // Not station folders: other names, lower case, a file.
  fs::create_directories(dir / "notes");
  fs::create_directories(dir / "0000012c");
  WriteText(dir / "0000012D", "");

  // The two stored stations come first, in the order of their folder names. The two missing ones
  // are then made with the lowest free serials: 0x12A, and 0x12C because 0x12B is taken. The
  // lower-case folder and the file do not count as stations.
  const std::vector<StationState> stations = Load(*store, 4);
  ASSERT_EQ(stations.size(), 4u);
  EXPECT_EQ(stations[0].usbSerial, 0x12Bu);
  EXPECT_EQ(stations[0].firmwareVersion, 0x0222u);
  EXPECT_EQ(stations[1].usbSerial, 0x00ABCDEFu);
  EXPECT_EQ(stations[2].usbSerial, 0x12Au);
  EXPECT_EQ(stations[3].usbSerial, 0x12Cu);
  // The defaults follow the serial and not the place in the list: 0x12C is the third factory
  // station, so it gets DefaultStation(2).
  EXPECT_EQ(stations[3].memory, DefaultStation(2).memory);
  EXPECT_TRUE(fs::exists(dir / "0000012A" / "station.json"));

  // The station made above now has a folder of its own, and its name sorts first. Asking for fewer
  // stations than there are folders takes them from the front.
  const std::vector<StationState> first = Load(*store, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].usbSerial, 0x12Au);
}

TEST_F(StateStoreTest, ANewHandheldWithoutFlashFileGetsErasedFlash) {
  StationState station = DefaultStation(0);
  // A copy of the first handheld under a new address, as a user might add one to station.json. Its
  // empty flash stands for having no image yet.
  WirelessHandheldState added = station.wirelessHandhelds[0];
  added.networkAddress = 0x0103;
  added.flash.clear();
  station.wirelessHandhelds.push_back(added);
  auto store = StoreWith(station);
  // An empty image is not written as an empty file, which loading would otherwise have to tell
  // apart from a damaged one.
  EXPECT_FALSE(fs::exists(dir / stationDir / "handheld-0103.bin"));

  const std::vector<StationState> loaded = Load(*store, 1);
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].wirelessHandhelds.size(), 3u);
  // The missing image is made up in the usual size and filled with 0xFF, the value of erased
  // flash.
  EXPECT_TRUE(loaded[0].wirelessHandhelds[2].flash ==
              Bytes(station.wirelessHandhelds[0].flash.size(), 0xFF));
  // The image of the handheld it was copied from must not be affected.
  EXPECT_TRUE(loaded[0].wirelessHandhelds[0].flash == station.wirelessHandhelds[0].flash);
}

TEST_F(StateStoreTest, BadFilesInTheFolderNameTheFileAndTheProblem) {
  const fs::path folder = dir / stationDir;
  // Each row damages one file of a good station. Sizes that do not match must be named in the
  // message. The last row exceeds the limit by a single byte and expects the complaint about the
  // size, not one about the content.
  const struct {
    const char* what;
    // Runs after the good station has been saved, so it can rely on the files being there.
    std::function<void()> spoil;
    std::vector<std::string> names;
  } cases[] = {
      {"truncated flash.bin",
       [&] { fs::resize_file(folder / "flash.bin", 1000); },
       {"flash.bin", "1000", std::to_string(DefaultStation(0).memory.size())}},
      {"missing flash.bin",
       [&] { fs::remove(folder / "flash.bin"); },
       {"flash.bin: Datei oder Ordner nicht vorhanden"}},
      {"a bigger window than flash.bin",
       [&] {
         // Makes the EEPROM sector twice as large in the text alone. flash.bin is then 0x1000
         // bytes short of what the sectors describe, and the message must give the size now
         // expected.
         WriteText(folder / "station.json",
                   Replace(ReadText(folder / "station.json"),
                           "\"0x40028000\",\n      \"size\": \"0x00001000\"",
                           "\"0x40028000\",\n      \"size\": \"0x00002000\""));
       },
       {"flash.bin", std::to_string(DefaultStation(0).memory.size() + 0x1000)}},
      {"handheld flash of another size",
       [&] { fs::resize_file(folder / "handheld-0102.bin", 4096); },
       {"handheld-0102.bin", "4096"}},
      {"malformed station.json",
       [&] { WriteText(folder / "station.json", "{\"mode\": }"); },
       {"station.json", "JSON"}},
      {"wrong type in station.json",
       [&] {
         // 6657 is 0x1A01, the first handheld's address, which is why the message must name entry
         // 0.
         WriteText(folder / "station.json",
                   Replace(ReadText(folder / "station.json"), "\"macAddress\": 6657",
                           "\"macAddress\": \"x\""));
       },
       {(fs::path("0000012A") / "station.json").string() +
        ": wirelessHandhelds[0].macAddress"}},
      {"serial of another folder",
       [&] {
         // The folder's name and the serial in the text have to agree, since the serial decides
         // where the station is saved next.
         WriteText(folder / "station.json",
                   Replace(ReadText(folder / "station.json"), "\"0000012A\"", "\"0000012B\""));
       },
       {"station.json", "usbSerial", "0000012B"}},
      {"missing station.json",
       [&] { fs::remove(folder / "station.json"); },
       {"station.json: lässt sich nicht öffnen: Datei oder Ordner nicht vorhanden"}},
      {"station.json larger than any station's",
       [&] { fs::resize_file(folder / "station.json", kMaxStationFileSize + 1); },
       {"station.json: größer als"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each row from an undamaged station, so that one row's damage does not hide the next.
    fs::remove_all(dir);
    // The store is dropped at once; its files are what the row needs.
    StoreWith(DefaultStation(0));
    c.spoil();
    ExpectLoadFails(c.names);
  }
}

TEST_F(StateStoreTest, SaveMemoryWritesExactlyTheRangeAsked) {
  StationState station = DefaultStation(0);
  auto store = StoreWith(station);
  const fs::path flash = dir / stationDir / "flash.bin";
  // Equals what flash.bin holds now and remains the reference for the bytes that must not change.
  const Bytes saved = station.memory;

  for (Bytes::value_type& b : station.memory)
    b ^= 0xA5;  // every byte now differs
  std::string error;
  // 54 bytes is the most that one write request of the station protocol can carry.
  ASSERT_TRUE(store->SaveMemory(station, 0x1000, 54, error)) << error;
  // The very last byte is still inside the range that may be written.
  ASSERT_TRUE(store->SaveMemory(station, static_cast<uint32_t>(saved.size() - 1), 1, error));
  // A length of zero succeeds and writes nothing.
  ASSERT_TRUE(store->SaveMemory(station, 0, 0, error));

  // The old file with just the two ranges replaced. As each byte in memory differs from its saved
  // value, any byte written outside them would break the comparison.
  Bytes expected = saved;
  std::copy_n(station.memory.begin() + 0x1000, 54, expected.begin() + 0x1000);
  expected.back() = station.memory.back();
  EXPECT_TRUE(ReadBytes(flash) == expected);

  // Eleven bytes from ten before the end go one byte too far. The call must fail without writing
  // the ten that would fit.
  EXPECT_FALSE(store->SaveMemory(station, static_cast<uint32_t>(saved.size() - 10), 11, error));
  EXPECT_THAT(error, HasSubstr("flash.bin"));
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end. The range has to be
  // refused all the same.
  EXPECT_FALSE(store->SaveMemory(station, 0xFFFFFFFF, 2, error));
  EXPECT_TRUE(ReadBytes(flash) == expected);
}

TEST_F(StateStoreTest, SaveMemoryWritesTheWholeFileWhenItIsMissingOrOfAnotherSize) {
  StationState station = DefaultStation(0);
  auto store = StoreWith(station);
  const fs::path flash = dir / stationDir / "flash.bin";
  // Two bytes change, but the calls below ask for the first one alone. Byte 20 reaches the file
  // only if the whole image is written.
  station.memory[10] = 0x00;
  station.memory[20] = 0x00;
  std::string error;
  // Three ways in which a partial write has nothing to build on: no file, a file of 100 bytes, and
  // no station folder at all.
  for (const auto& spoil : std::vector<std::function<void()>>{
           [&] { fs::remove(flash); }, [&] { fs::resize_file(flash, 100); },
           [&] { fs::remove_all(dir / stationDir); }}) {
    spoil();
    ASSERT_TRUE(store->SaveMemory(station, 10, 1, error)) << error;
    // In each case the full image must be there afterwards, and not a file with the one byte asked
    // for.
    EXPECT_TRUE(ReadBytes(flash) == station.memory);
  }
}

TEST_F(StateStoreTest, OpenRefusesAFile) {
  // No store has been opened yet, so the directory for the file has to be made here.
  fs::create_directories(dir);
  WriteText(dir / "file", "");
  std::string error;
  // A path that exists but is a file is refused on opening, and the message names it, before any
  // station is loaded or saved.
  EXPECT_EQ(StateStore::Open(dir / "file", error), nullptr);
  EXPECT_THAT(error, HasSubstr("file"));
}

}  // namespace
}  // namespace tvx::sim
