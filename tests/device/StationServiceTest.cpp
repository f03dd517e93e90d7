// The station's service commands and their records: byte images, each command against a scripted
// station, and the whole family against the simulated station.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/ScriptedStation.h"
#include "device/ServiceRecords.h"
#include "device/SimDeviceTest.h"
#include "device/StationProtocol.h"
#include "platform/Tick.h"
#include "sim/Records.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"

namespace tvx::device {
namespace {

// Encode returns an array whose length is part of its type. As Bytes it can be compared with an
// image or payload of any length, and a wrong length is then a failed check and not a compile
// error.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Low byte first, as the station's 32-bit fields are: 0x12345678 becomes 78 56 34 12.
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// count must not be larger than b.size(), or the unsigned difference wraps round to a huge size.
Bytes Without(Bytes b, size_t count) {
  b.resize(b.size() - count);
  return b;
}

Bytes With(Bytes b, uint8_t extra) {
  b.push_back(extra);
  return b;
}

// One record of each kind whose fields all differ, and its image on the wire.
TEEPromSecurity KnownSecurity() {
  // The two bytes of each 16-bit field differ, so a swapped byte order shows in the image. The
  // size is 3 * 2 + 1 + 1 = 8 bytes.
  return {0x1234, 0x5678, 0x9ABC, true, 0xDE};
}
const Bytes kSecurityImage = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0x01, 0xDE};

TEEPromSettings KnownSettings() {
  return {ss128,
          true,
          false,
          ksmEmergencyStopToggle,
          ptBoth,
          wlmEmergencyStop,
          0x33,
          0x44,
          {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}};
}
// Enumerators and Booleans take one byte each, in field order: ss128 is 0x02, ptBoth is 0x03.
// Changing the value of an enumerator would therefore change what is sent to the station.
const Bytes kSettingsImage = {0x02, 0x01, 0x00, 0x01, 0x03, 0x01, 0x33, 0x44,
                              0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

TEEPromDCCSettings KnownDCCSettings() {
  return {0x11, 0x22, 0x33, true, 0x44, 0x55, 0x6677, 0x8899, 0xAABB};
}
// Six single bytes, then three 16-bit fields: 0x6677 goes out as 77 66.
const Bytes kDCCSettingsImage = {0x11, 0x22, 0x33, 0x01, 0x44, 0x55,
                                 0x77, 0x66, 0x99, 0x88, 0xBB, 0xAA};

TSystemStateData KnownSystemState() {
  return {-2, 0x1234, -300, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A0B};
}
// Signed fields are sent in two's complement: -2 is 0xFFFE, sent as FE FF, and -300 is 0xFED4,
// sent as D4 FE.
const Bytes kSystemStateImage = {0xFE, 0xFF, 0x34, 0x12, 0xD4, 0xFE, 0x01,
                                 0x02, 0x03, 0x04, 0x05, 0x06, 0x0B, 0x0A};

TRailComData KnownRailCom() {
  return {0x01, 0x02, 0x0304, 0x05, 0x06};
}
// The one 16-bit field sits between single bytes: 0x0304 goes out as 04 03 at offset 2.
const Bytes kRailComImage = {0x01, 0x02, 0x04, 0x03, 0x05, 0x06};

// All sixteen entries in use, so that the last one's place is checked too.
TNetworkChildren KnownNetworkChildren() {
  // Entry i is 0x0100 + 0x11 * i. The last one is 0x0100 + 0xFF = 0x01FF, so the high byte stays
  // 0x01 throughout and the image can write it as a constant.
  TNetworkChildren r;
  r.Count = 16;
  for (size_t i = 0; i < 16; ++i)
    r.NetworkAddress[i] = static_cast<uint16_t>(0x0100 + 0x11 * i);
  return r;
}
Bytes NetworkChildrenImage() {
  // The count byte and sixteen 16-bit addresses: 1 + 16 * 2 = 33 bytes.
  Bytes b{16};
  for (uint8_t i = 0; i < 16; ++i) {
    b.push_back(static_cast<uint8_t>(0x11 * i));
    b.push_back(0x01);
  }
  return b;
}

TWirelessModuleVersion KnownWirelessModuleVersion() {
  // The name has 64 places behind a 16-bit version, 66 bytes in all. Name[63] therefore lands at
  // offset 2 + 63 = 65, and the mark there shows that the last place is carried too.
  TWirelessModuleVersion r;
  r.Version = 0x0203;
  r.Name = {'T', 'V', 'X'};
  r.Name[63] = 0x7E;
  return r;
}
Bytes WirelessModuleVersionImage() {
  Bytes b(66, 0);
  b[0] = 0x03;
  b[1] = 0x02;
  b[2] = 'T';
  b[3] = 'V';
  b[4] = 'X';
  b[65] = 0x7E;
  return b;
}

// ---- The records ----

template <typename Record>
void CheckRecord(const Record& known, const Bytes& image) {
  // Stops here on a wrong size, since the lengths tried below are derived from the image.
  ASSERT_EQ(image.size(), Record::kSize);
  EXPECT_EQ(ToBytes(Encode(known)), image);
  // Encoding the decoded record again compares all its fields at once, without an operator== for
  // each type. Together with the check above it ties both directions to the same fixed bytes.
  Record decoded;
  ASSERT_TRUE(Decode(image, decoded));
  EXPECT_EQ(ToBytes(Encode(decoded)), image);
  // A size other than the record's is refused and changes nothing.
  for (const size_t size : {image.size() - 1, image.size() + 1, size_t{0}}) {
    // Starts from known values, while the input is filled with 0xA5, so a record that was partly
    // overwritten before the refusal would show in its encoding.
    Record record = known;
    EXPECT_FALSE(Decode(Bytes(size, 0xA5), record)) << size;
    EXPECT_EQ(ToBytes(Encode(record)), image) << size;
  }
}

TEST(ServiceRecordsTest, EachRecordHasItsPackedLittleEndianImage) {
  // Each check is a different instance of the template. Wrapping them as functions without
  // arguments lets one table hold them all.
  struct Case {
    const char* what;
    std::function<void()> check;
  } cases[] = {
      {"security", [] { CheckRecord(KnownSecurity(), kSecurityImage); }},
      {"settings", [] { CheckRecord(KnownSettings(), kSettingsImage); }},
      {"DCC settings", [] { CheckRecord(KnownDCCSettings(), kDCCSettingsImage); }},
      {"system state", [] { CheckRecord(KnownSystemState(), kSystemStateImage); }},
      {"RailCom", [] { CheckRecord(KnownRailCom(), kRailComImage); }},
      {"network children", [] { CheckRecord(KnownNetworkChildren(), NetworkChildrenImage()); }},
      {"wireless module",
       [] { CheckRecord(KnownWirelessModuleVersion(), WirelessModuleVersionImage()); }},
  };
  for (const auto& c : cases) {
    // The checks report from inside the template, so this trace is what tells which record failed.
    SCOPED_TRACE(c.what);
    c.check();
  }
}

TEST(ServiceRecordsTest, DecodedFieldsKeepSignsAndUnknownValues) {
  TSystemStateData state;
  ASSERT_TRUE(Decode(kSystemStateImage, state));
  // Read as unsigned, the bytes FE FF would be 65534.
  EXPECT_EQ(state.Current, -2);
  EXPECT_EQ(state.Temperature, -300);
  EXPECT_EQ(state.LastNetworkAddress, 0x0A0B);

  // A station may know enumeration values this program does not, and hold a Boolean as any
  // byte but 0 for true: both go back as they came. A Boolean that is set is 0 or 1.
  Bytes image = kSettingsImage;
  // 7 stands for a speed step value outside the known enumerators, and 2 for a Boolean that is
  // true without being 1.
  image[0] = 7;
  image[1] = 2;
  TEEPromSettings settings;
  ASSERT_TRUE(Decode(image, settings));
  EXPECT_EQ(settings.DefaultSpeedSteps, 7);
  EXPECT_TRUE(settings.EnableRailCom);
  EXPECT_EQ(ToBytes(Encode(settings)), image);
  // Assigning replaces the raw byte: the field was already true, yet its byte goes from 2 to 1.
  // The unknown 7 in the first byte is left as it was.
  settings.EnableRailCom = true;
  image[1] = 1;
  EXPECT_EQ(ToBytes(Encode(settings)), image);
}

// Bytes that no field would write itself: Booleans of 0x80 and more among them.
template <typename Record>
void CheckEveryByteGoesBack() {
  // Byte i is 0x80 + i. Even the longest record, 66 bytes, only gets to 0xC1, so nothing wraps,
  // all bytes differ, and two swapped bytes would show.
  Bytes image(Record::kSize);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(0x80 + i);
  // For the network children the first byte is the count, here 0x80 with room for only 16
  // addresses. Decode still has to accept it and give it back, so a true result does not mean that
  // Count is within the array.
  Record record;
  ASSERT_TRUE(Decode(image, record));
  EXPECT_EQ(ToBytes(Encode(record)), image);
}

TEST(ServiceRecordsTest, ARecordReadAndWrittenBackKeepsEveryByte) {
  struct Case {
    const char* what;
    std::function<void()> check;
  } cases[] = {
      {"security", CheckEveryByteGoesBack<TEEPromSecurity>},
      {"settings", CheckEveryByteGoesBack<TEEPromSettings>},
      {"DCC settings", CheckEveryByteGoesBack<TEEPromDCCSettings>},
      {"system state", CheckEveryByteGoesBack<TSystemStateData>},
      {"RailCom", CheckEveryByteGoesBack<TRailComData>},
      {"network children", CheckEveryByteGoesBack<TNetworkChildren>},
      {"wireless module", CheckEveryByteGoesBack<TWirelessModuleVersion>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

// ---- Each command against a scripted station ----

using Request = std::pair<uint8_t, Bytes>;

// A write command, and the request it must send.
struct WriteCase {
  const char* what;
  std::function<bool(TDevice&)> call;
  // The header and the exact payload. An empty payload means that the command sends its header
  // alone.
  Request request;
};

// The headers are written as numbers, so a changed constant in the protocol shows up as a failed
// test. SystemState_GetData and RailCom_GetData send the same 0x85 and 0x89 as the reads in
// ReadCases, but they do not wait for the data.
std::vector<WriteCase> WriteCases() {
  return {
      {"SetAutoInformFlags",
       [](TDevice& d) { return d.TVX_SetAutoInformFlags(0x12345678); },
       {0x50, U32(0x12345678)}},
      {"WriteSerialNumber",
       [](TDevice& d) { return d.TVX_WriteSerialNumber(0xA1B2C3D4); },
       {0x11, U32(0xA1B2C3D4)}},
      {"WriteSecurity",
       [](TDevice& d) { return d.TVX_WriteSecurity(KnownSecurity()); },
       {0x15, kSecurityImage}},
      {"WriteSettings",
       [](TDevice& d) { return d.TVX_WriteSettings(KnownSettings()); },
       {0x13, kSettingsImage}},
      {"WriteDCCSettings",
       [](TDevice& d) { return d.TVX_WriteDCCSettings(KnownDCCSettings()); },
       {0x17, kDCCSettingsImage}},
      {"RMBus_GetData", [](TDevice& d) { return d.TVX_RMBus_GetData(0x07); }, {0x81, {0x07}}},
      {"RMBus_ProgramModule",
       [](TDevice& d) { return d.TVX_RMBus_ProgramModule(0x2A); },
       {0x82, {0x2A}}},
      {"SystemState_GetData", [](TDevice& d) { return d.TVX_SystemState_GetData(); }, {0x85, {}}},
      {"RailCom_GetData", [](TDevice& d) { return d.TVX_RailCom_GetData(); }, {0x89, {}}},
  };
}

// A read command with a fixed answer size. got receives the caller's variable as bytes, whatever
// the result; it starts as the default (all zero) value.
struct ReadCase {
  const char* what;
  std::function<bool(TDevice&, Bytes& got)> call;
  uint8_t request;
  // Often the same as request, but system state is asked with 0x85 and answered with 0x84, and
  // RailCom with 0x89 and 0x88.
  uint8_t response;
  Bytes image;
};

// The method is a template argument, so the lambda captures nothing and differently typed reads
// fit one function type. A default record must encode to zeros, because the tests take all zeros
// as the sign that a failed read left it alone.
template <typename Record, bool (TDevice::*Read)(Record&)>
std::function<bool(TDevice&, Bytes&)> ReadRecord() {
  return [](TDevice& d, Bytes& got) {
    Record record;
    const bool ok = (d.*Read)(record);
    got = ToBytes(Encode(record));
    return ok;
  };
}

// The same for methods that give a bare 32-bit number. U32 turns it back into the order on the
// wire, so it can be compared with an image.
template <bool (TDevice::*Read)(uint32_t&)>
std::function<bool(TDevice&, Bytes&)> ReadValue() {
  return [](TDevice& d, Bytes& got) {
    uint32_t value = 0;
    const bool ok = (d.*Read)(value);
    got = U32(value);
    return ok;
  };
}

// The network children and the wireless module version are not here: the first takes shorter
// answers too, and the second does not fit into one frame. Both have tests of their own.
std::vector<ReadCase> ReadCases() {
  return {
      {"GetAutoInformFlags", ReadValue<&TDevice::TVX_GetAutoInformFlags>(), 0x51, 0x51,
       U32(0x12345678)},
      {"ReadSerialNumber", ReadValue<&TDevice::TVX_ReadSerialNumber>(), 0x10, 0x10,
       U32(0xA1B2C3D4)},
      {"ReadSecurity", ReadRecord<TEEPromSecurity, &TDevice::TVX_ReadSecurity>(), 0x14, 0x14,
       kSecurityImage},
      {"ReadSettings", ReadRecord<TEEPromSettings, &TDevice::TVX_ReadSettings>(), 0x12, 0x12,
       kSettingsImage},
      {"ReadDCCSettings", ReadRecord<TEEPromDCCSettings, &TDevice::TVX_ReadDCCSettings>(), 0x16,
       0x16, kDCCSettingsImage},
      {"GetSystemState", ReadRecord<TSystemStateData, &TDevice::TVX_GetSystemState>(), 0x85, 0x84,
       kSystemStateImage},
      {"GetRailCom", ReadRecord<TRailComData, &TDevice::TVX_GetRailCom>(), 0x89, 0x88,
       kRailComImage},
  };
}

class StationServiceTest : public ScriptedDeviceTest {
 protected:
  // Set here and not only in Enter, because SentSince needs an identification that is answered
  // even while the device's own mode is still unknown.
  void SetUp() override {
    ScriptedDeviceTest::SetUp();
    station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(dmProgram, 1, 0x100, 0x108))});
  }

  // Makes the device take on a mode the way it would from a station, by identification.
  // Update(true) reads only the base information, so no sector requests get into the record, not
  // even for a bootloader.
  void Enter(TDeviceMode mode) {
    station.On(hIdentify, {Frame(hIdentify, IdentifyAnswer(mode, 1, 0x100, 0x108))});
    device->Update(true);
    ASSERT_EQ(device->Mode(), mode);
  }

  // The requests sent since the first `from`. The station answers in order, so once the answer
  // to an identification comes back, everything sent before it has arrived.
  std::vector<Request> SentSince(size_t from) {
    // Uses Transfer directly, so the device's mode and fields stay as the test left them. from
    // must be a count taken from Requests() earlier.
    std::array<uint8_t, kMaxPayload> answer{};
    uint16_t size = 0;
    EXPECT_TRUE(device->Transfer(hIdentify, nullptr, 0, answer.data(), kMaxPayload, &size, 2000));
    auto requests = station.Requests();
    // An EXPECT with a plain return, since ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    // The last entry is the identification sent just above, which is not part of what the test
    // did.
    requests.pop_back();
    return std::vector<Request>(requests.begin() + static_cast<long>(from), requests.end());
  }
};

TEST_F(StationServiceTest, OutsideTheApplicationNothingRunsAndNothingIsSent) {
  std::vector<std::pair<const char*, std::function<bool(TDevice&)>>> commands;
  for (const auto& c : WriteCases())
    commands.emplace_back(c.what, c.call);
  for (const auto& c : ReadCases()) {
    // The call is copied into the lambda, because the table it comes from is gone once this loop
    // ends.
    commands.emplace_back(c.what, [call = c.call](TDevice& d) {
      Bytes got;
      return call(d, got);
    });
  }
  commands.emplace_back("GetNetworkChildren", [](TDevice& d) {
    TNetworkChildren r;
    return d.TVX_GetNetworkChildren(r);
  });
  commands.emplace_back("GetWirelessModuleVersion", [](TDevice& d) {
    TWirelessModuleVersion r;
    return d.TVX_GetWirelessModuleVersion(r);
  });
  // Nine writes, seven reads and the two added above. A command added to a table needs this number
  // raised.
  ASSERT_EQ(commands.size(), 18u);

  // A new device has not identified its station yet: dmUnknown; then a bootloader.
  for (const bool bootloader : {false, true}) {
    if (bootloader) Enter(dmBootLoader);
    // Counted after Enter, whose own identification is already recorded by then.
    const size_t before = station.Requests().size();
    for (const auto& [what, call] : commands)
      EXPECT_FALSE(call(*device)) << what << (bootloader ? " in the bootloader" : "");
    EXPECT_TRUE(SentSince(before).empty());
  }
}

TEST_F(StationServiceTest, WritesSendTheirRecordAndAreTrueOnceQueued) {
  Enter(dmProgram);
  // Nothing is scripted for these headers: the station never answers.
  const size_t before = station.Requests().size();
  // Collected in the order of the calls, so the comparison also checks that the queue keeps that
  // order.
  std::vector<Request> expected;
  for (const auto& c : WriteCases()) {
    // True says only that the report was queued. Whether the station took it can be learned only
    // by reading the value back.
    EXPECT_TRUE(c.call(*device)) << c.what;
    expected.push_back(c.request);
  }
  EXPECT_EQ(SentSince(before), expected);
}

TEST_F(StationServiceTest, ReadsTakeAnAnswerOfExactlyTheRecordSize) {
  Enter(dmProgram);
  for (const auto& c : ReadCases()) {
    SCOPED_TRACE(c.what);
    // What a default record or a 0 encodes to, and so what got holds when the read left its
    // variable alone.
    const Bytes untouched(c.image.size(), 0);
    // All five frames carry the right header, so the size alone decides. A length byte of 255
    // claims 253 payload bytes, while a report has room for 62.
    struct Answer {
      const char* what;
      Bytes report;
      bool ok;
    } answers[] = {
        {"exact", Frame(c.response, c.image), true},
        {"one byte short", Frame(c.response, Without(c.image, 1)), false},
        {"one byte long", Frame(c.response, With(c.image, 0x99)), false},
        {"empty", Frame(c.response, {}), false},
        {"length byte beyond the report", Frame(c.response, c.image, 255), false},
    };
    for (const auto& a : answers) {
      station.On(c.request, {a.report});
      const size_t before = station.Requests().size();
      Bytes got;
      EXPECT_EQ(c.call(*device, got), a.ok) << a.what;
      // The caller's variable holds a whole record or what it held before.
      EXPECT_EQ(got, a.ok ? c.image : untouched) << a.what;
      const auto sent = station.Requests();
      // One request for each call, after a refused answer too: a read does not ask again by
      // itself.
      ASSERT_EQ(sent.size(), before + 1) << a.what;
      EXPECT_EQ(sent.back(), (Request{c.request, {}})) << a.what;
    }
  }
}

TEST_F(StationServiceTest, SystemStateWaitsForItsDataFrame) {
  Enter(dmProgram);
  // A station that echoes the request header first.
  station.On(hGetSystemState,
             {Frame(hGetSystemState, Bytes(14, 0x77)), Frame(hSystemStateData, kSystemStateImage)});
  // The echo has 14 bytes, just like the record, so its size would pass. Only the header, 0x85
  // where 0x84 is awaited, shows that it is not the data.
  TSystemStateData state;
  ASSERT_TRUE(device->TVX_GetSystemState(state));
  EXPECT_EQ(ToBytes(Encode(state)), kSystemStateImage);
}

// Guard bytes around the caller's variable show any write past it.
template <typename T>
struct Guarded {
  // Members lie in memory in the order they are declared, so a write running past the end of value
  // lands in after, and one starting too early lands in before.
  std::array<uint8_t, 16> before;
  T value;
  std::array<uint8_t, 16> after;
  Guarded() {
    before.fill(0xEE);
    after.fill(0xEE);
  }
  // Sees only writes within 16 bytes of the value, and not a stray byte that happens to be 0xEE.
  bool Intact() const {
    auto ee = [](uint8_t b) { return b == 0xEE; };
    return std::all_of(before.begin(), before.end(), ee) &&
           std::all_of(after.begin(), after.end(), ee);
  }
};

TEST_F(StationServiceTest, NetworkChildrenTakeWhatTheStationListsAndZeroTheRest) {
  Enter(dmProgram);
  const Bytes full = NetworkChildrenImage();
  // The expected record after a short answer: the count, two addresses and zeros up to 33 bytes.
  Bytes two(33, 0);
  // A count of 2, then 0x0101 and 0x0102, low byte first: five bytes, without the unused entries.
  const Bytes twoListed = {2, 0x01, 0x01, 0x02, 0x01};
  std::copy(twoListed.begin(), twoListed.end(), two.begin());
  // Answers from 0 up to 33 bytes are taken, unlike the other reads, which want the exact size.
  // The 34th byte makes an answer invalid, and so does a length byte that claims more than the
  // report holds.
  struct Case {
    const char* what;
    Bytes report;
    bool ok;
    Bytes image;
  } cases[] = {
      {"none", Frame(0x86, {}), true, Bytes(33, 0)},
      {"two children", Frame(0x86, twoListed), true, two},
      {"all sixteen", Frame(0x86, full), true, full},
      {"one byte more than the record", Frame(0x86, With(full, 0x99)), false, {}},
      {"a full frame", Frame(0x86, Bytes(62, 0x99)), false, {}},
      {"length byte beyond the report", Frame(0x86, full, 255), false, {}},
  };
  for (const auto& c : cases) {
    station.On(hGetNetworkChildren, {c.report});
    Guarded<TNetworkChildren> children;
    // Values that no case expects, so entries the call did not zero would stay visible. The empty
    // answer must turn even the count of 9 into 0.
    children.value.Count = 9;
    children.value.NetworkAddress.fill(0xFFFF);
    EXPECT_EQ(device->TVX_GetNetworkChildren(children.value), c.ok) << c.what;
    // After a refusal only the bytes around the variable are checked, not what it holds.
    if (c.ok) {
      EXPECT_EQ(ToBytes(Encode(children.value)), c.image) << c.what;
    }
    EXPECT_TRUE(children.Intact()) << c.what;
    EXPECT_EQ(station.Requests().back(), (Request{0x87, {}})) << c.what;
  }
}

TEST_F(StationServiceTest, TheWirelessModuleVersionNeedsMoreThanAFrameCarries) {
  Enter(dmProgram);
  // The record has 66 bytes and a frame carries 62, so the call has to fail with any answer. Frame
  // drops what does not fit, whatever the length byte says.
  const Bytes image = WirelessModuleVersionImage();
  struct Case {
    const char* what;
    Bytes report;
  } cases[] = {
      // What fits: 62 of the 66 bytes.
      {"a full frame", Frame(0x20, Bytes(image.begin(), image.begin() + 62))},
      // Announces 66 bytes, but the last four were never sent.
      {"length byte of 68", Frame(0x20, image, 68)},
      {"length byte beyond the report", Frame(0x20, image, 255)},
  };
  // A length byte of 68 announces 68 - 2 = 66 bytes, exactly the record. A check of the announced
  // size alone would accept it, so the length must also be held against the report received.
  for (const auto& c : cases) {
    station.On(hGetWirelessModuleVersion, {c.report});
    Guarded<TWirelessModuleVersion> version;
    EXPECT_FALSE(device->TVX_GetWirelessModuleVersion(version.value)) << c.what;
    // The variable still has its default value, although 62 good bytes had come in.
    EXPECT_EQ(ToBytes(Encode(version.value)), Bytes(66, 0)) << c.what;
    EXPECT_TRUE(version.Intact()) << c.what;
    EXPECT_EQ(station.Requests().back(), (Request{0x20, {}})) << c.what;
  }
}

// ---- The family against the simulated station ----

class StationServiceSimTest : public SimDeviceTest {
 protected:
  void SetUp() override {
    SimDeviceTest::SetUp();
    // A failed ASSERT in the base only leaves that function. Without this return, the next line
    // could use a device that was not created.
    if (HasFatalFailure()) return;
    device->Update(true);
    // The service commands run only in the application, so the simulated station has to start
    // there.
    ASSERT_EQ(device->Mode(), dmProgram);
  }

  // Writes are not acknowledged: reads until the station shows the value, a bounded number of
  // times.
  bool ReadsBack(const std::function<bool(TDevice&, Bytes&)>& read, const Bytes& want) {
    // Up to 200 tries with a pause of 1 ms between them. A read that fails uses up a try like one
    // that still shows the old value, and the last bytes read go into the failure message.
    Bytes got;
    for (int i = 0; i < 200; ++i) {
      if (read(*device, got) && got == want) return true;
      platform::Sleep(1);
    }
    ADD_FAILURE() << "last read " << ::testing::PrintToString(got);
    return false;
  }

  Bytes Stored(const std::function<Bytes(const sim::StationState&)>& read) {
    Bytes bytes;
    // Looks at the simulated station's memory directly, past the protocol. bytes is returned right
    // afterwards, so this relies on the callback having run before WithState returns.
    bus->WithState(0, [&](sim::StationState& s) { bytes = read(s); });
    return bytes;
  }
};

TEST_F(StationServiceSimTest, EepromRecordsAreWrittenAndReadBack) {
  struct Case {
    const char* what;
    std::function<bool(TDevice&, Bytes&)> read;
    std::function<bool(TDevice&)> write;
    // What a new simulated station holds, as bytes on the wire: in the security record, 0xAC and
    // 0x0D are the 16-bit value 0x0DAC = 3500.
    Bytes factory;
    Bytes written;
    // Encodes with the functions of sim and not with those under test, so a mistake made alike in
    // Encode and Decode cannot cancel itself out.
    std::function<Bytes(const sim::StationState&)> stored;
  } cases[] = {
      {"serial number", ReadValue<&TDevice::TVX_ReadSerialNumber>(),
       [](TDevice& d) { return d.TVX_WriteSerialNumber(0xA1B2C3D4); }, U32(0x12A), U32(0xA1B2C3D4),
       [](const sim::StationState& s) { return U32(sim::ReadSerialNumber(s)); }},
      {"security",
       ReadRecord<TEEPromSecurity, &TDevice::TVX_ReadSecurity>(),
       [](TDevice& d) { return d.TVX_WriteSecurity(KnownSecurity()); },
       {85, 0, 70, 0, 0xAC, 0x0D, 0, 0x5A},
       kSecurityImage,
       [](const sim::StationState& s) { return sim::Encode(sim::ReadSecurity(s)); }},
      {"settings",
       ReadRecord<TEEPromSettings, &TDevice::TVX_ReadSettings>(),
       [](TDevice& d) { return d.TVX_WriteSettings(KnownSettings()); },
       {1, 1, 0, 0, 3, 0, 5, 16, 0, 0, 0, 0, 0, 0, 0, 0},
       kSettingsImage,
       [](const sim::StationState& s) { return sim::Encode(sim::ReadSettings(s)); }},
      {"DCC settings",
       ReadRecord<TEEPromDCCSettings, &TDevice::TVX_ReadDCCSettings>(),
       [](TDevice& d) { return d.TVX_WriteDCCSettings(KnownDCCSettings()); },
       {20, 5, 10, 0, 2, 2, 0xA0, 0x0F, 0xB8, 0x0B, 0xFA, 0x00},
       kDCCSettingsImage,
       [](const sim::StationState& s) { return sim::Encode(sim::ReadDccSettings(s)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes got;
    ASSERT_TRUE(c.read(*device, got));
    // Has to come before the write, which replaces the factory values. Each case has a record of
    // its own, so the cases do not disturb one another.
    EXPECT_EQ(got, c.factory);
    ASSERT_TRUE(c.write(*device));
    // The wait must come before the look into the state: the write returns once it is queued, and
    // only the value read back shows that the station has handled it.
    EXPECT_TRUE(ReadsBack(c.read, c.written));
    EXPECT_EQ(Stored(c.stored), c.written);
  }
}

TEST_F(StationServiceSimTest, StatusDataAndChildren) {
  TSystemStateData state;
  ASSERT_TRUE(device->TVX_GetSystemState(state));
  // The first three 16-bit fields are 120, 118 and 31; the last two bytes give LastNetworkAddress
  // as 0x0101, the first child listed below.
  EXPECT_EQ(ToBytes(Encode(state)),
            (Bytes{120, 0, 118, 0, 31, 0, 0x01, 0x00, 0, 180, 200, 11, 0x01, 0x01}));

  TRailComData railCom;
  ASSERT_TRUE(device->TVX_GetRailCom(railCom));
  EXPECT_EQ(ToBytes(Encode(railCom)), (Bytes{1, 0, 3, 0, 25, 0}));

  TNetworkChildren children;
  ASSERT_TRUE(device->TVX_GetNetworkChildren(children));
  EXPECT_EQ(children.Count, 2);
  EXPECT_EQ(children.NetworkAddress[0], 0x0101);
  EXPECT_EQ(children.NetworkAddress[1], 0x0102);
  // Entries beyond the count must read 0, not hold leftovers.
  for (size_t i = 2; i < children.NetworkAddress.size(); ++i)
    EXPECT_EQ(children.NetworkAddress[i], 0) << i;

  // The station sends the 62 bytes of the record that fit a frame: that is no record.
  TWirelessModuleVersion version;
  EXPECT_FALSE(device->TVX_GetWirelessModuleVersion(version));
  EXPECT_EQ(version.Version, 0);
}

TEST_F(StationServiceSimTest, AutoInformFlagsAreSetAndReadBack) {
  const auto get = ReadValue<&TDevice::TVX_GetAutoInformFlags>();
  Bytes got;
  ASSERT_TRUE(get(*device, got));
  // The flags start at 0, so the 5 read later can only come from the write.
  EXPECT_EQ(got, U32(0));
  // The station now sends system state on its own; the exchanges drop those frames.
  ASSERT_TRUE(device->TVX_SetAutoInformFlags(0x00000005));
  EXPECT_TRUE(ReadsBack(get, U32(5)));
  ASSERT_TRUE(device->TVX_SetAutoInformFlags(0));
  EXPECT_TRUE(ReadsBack(get, U32(0)));
  // Checks the station's own value, after the read back has shown that the last write arrived.
  bus->WithState(0, [](sim::StationState& s) { EXPECT_EQ(s.autoInformFlags, 0u); });
}

TEST_F(StationServiceSimTest, AnswersToWriteOnlyRequestsDoNotDisturbTheNextExchange) {
  // These four calls return without waiting, so whatever the station sends for them is on its way
  // ahead of the serial number. The read must pass over frames with other headers and still find
  // its own, giving the factory value 0x12A.
  EXPECT_TRUE(device->TVX_SystemState_GetData());
  EXPECT_TRUE(device->TVX_RailCom_GetData());
  EXPECT_TRUE(device->TVX_RMBus_GetData(1));
  EXPECT_TRUE(device->TVX_RMBus_ProgramModule(2));
  uint32_t serial = 0;
  ASSERT_TRUE(device->TVX_ReadSerialNumber(serial));
  EXPECT_EQ(serial, 0x12Au);
}

}  // namespace
}  // namespace tvx::device
