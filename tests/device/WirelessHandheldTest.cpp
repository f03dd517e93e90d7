// The wireless handhelds' commands: byte for byte against a scripted station, and as a whole
// against the simulated station's handhelds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "device/Device.h"
#include "device/HandheldRecords.h"
#include "device/ScriptedStation.h"
#include "device/SimDeviceTest.h"
#include "device/StationProtocol.h"
#include "sim/SimBus.h"
#include "support/ScriptedBackend.h"
#include "usb/HidUsb.h"

namespace tvx::device {
namespace {

// Low byte first, as the requests and answers carry their numbers: 0x1234 becomes 34 12.
Bytes Le16(uint16_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// Low byte first as well: 0x00021000 becomes 00 10 02 00.
Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Joins the parts in order, so that an expected request or answer can be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// count bytes that differ from each other and from the guard value 0xEE.
Bytes Pattern(size_t count, uint8_t seed = 1) {
  Bytes bytes(count);
  // The sum wraps at 256, and as 7 is odd no value repeats within 256 bytes. With seed 1 the guard
  // value 0xEE first turns up at index 107, so a pattern from that seed must stay at 107 bytes or
  // fewer. The longest one used here has 100.
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// count bytes of bytes from from on.
Bytes Part(const Bytes& bytes, size_t from, size_t count) {
  // There is no range check: from plus count must not exceed the size of bytes.
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

// Whether the guard bytes from from on are all still there.
bool GuardIntact(const Bytes& buffer, size_t from) {
  return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                     [](uint8_t b) { return b == 0xEE; });
}

// Turns the fixed-size arrays from Encode into Bytes, so that records compare directly with
// scripted data.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// ---- The records ----

TEST(HandheldRecordsTest, FieldsLieLittleEndianAtTheirOffsets) {
  TFlashInfo info;
  info.TotalSize = 0x04030201;
  info.ResourceOffset = 0x08070605;
  info.Valid = 0x09;
  TTestVersion version;
  version.ResourceVersion = 0x04030201;
  version.ResourceRequiredVersion = 0x08070605;
  version.SPIFlashTotalSize = 0x0C0B0A09;
  version.SPIFlashResourceOffset = 0x100F0E0D;
  version.CPUType = 0x14131211;
  version.SoftwareVersion = 0x1615;
  TTestState state;
  state.ADC_PositionValue = 0x0201;
  state.ADC_BatteryValue = 0x0403;
  state.NumberButtonState = 0x0605;
  state.FunctionButtonState = 0x07;
  state.Position = 0x08;
  state.LQI = 0x09;
  state.RSSI = 0x0A;

  // Each record's fields were given the bytes 1, 2, 3, ... in wire order.
  Bytes counting(22);
  for (size_t i = 0; i < counting.size(); ++i)
    counting[i] = static_cast<uint8_t>(i + 1);
  // The sizes follow from the fields: two 32-bit values and a byte make 9, five 32-bit values and
  // a 16-bit one make 22, three 16-bit values and four bytes make 10.
  EXPECT_EQ(ToBytes(Encode(info)), Part(counting, 0, 9));
  EXPECT_EQ(ToBytes(Encode(version)), counting);
  EXPECT_EQ(ToBytes(Encode(state)), Part(counting, 0, 10));

  // And back.
  TFlashInfo info2;
  TTestVersion version2;
  TTestState state2;
  ASSERT_TRUE(Decode(ToBytes(Encode(info)), info2));
  ASSERT_TRUE(Decode(counting, version2));
  ASSERT_TRUE(Decode(Part(counting, 0, 10), state2));
  // The decoded records are encoded again and compared as bytes, which covers each of their fields
  // at once.
  EXPECT_EQ(ToBytes(Encode(info2)), ToBytes(Encode(info)));
  EXPECT_EQ(ToBytes(Encode(version2)), counting);
  EXPECT_EQ(ToBytes(Encode(state2)), ToBytes(Encode(state)));
}

TEST(HandheldRecordsTest, DecodeTakesOnlyTheExactSizeAndLeavesTheRecordOtherwise) {
  // Filled with a value other than zero, so that even a partly decoded record would differ from a
  // fresh one.
  const Bytes bytes(23, 0x5A);
  // The sizes lie just beside the valid 9 and 22, plus the empty input. As 10 is also the exact
  // size of an encoded TTestState, each check below is skipped for the size its record accepts.
  for (const size_t size : {0u, 8u, 10u, 21u, 23u}) {
    SCOPED_TRACE(size);
    const std::span<const uint8_t> part(bytes.data(), size);
    TFlashInfo info;
    TTestVersion version;
    TTestState state;
    if (size != TFlashInfo::kSize) {
      EXPECT_FALSE(Decode(part, info));
      // A fresh record encodes to zeros only, so this shows that the refused input left no trace
      // in it.
      EXPECT_EQ(ToBytes(Encode(info)), Bytes(9, 0));
    }
    if (size != TTestVersion::kSize) {
      EXPECT_FALSE(Decode(part, version));
      EXPECT_EQ(ToBytes(Encode(version)), Bytes(22, 0));
    }
    if (size != TTestState::kSize) {
      EXPECT_FALSE(Decode(part, state));
      EXPECT_EQ(ToBytes(Encode(state)), Bytes(10, 0));
    }
  }
}

// ---- Against a scripted station ----

constexpr uint16_t kAddress = 0x0101;

// Handheld installs a function that plays the handheld: it gets a command's data and returns the
// answer's data, while the fixture adds the ack, the status and the response header. Answer and
// Echo are its two common forms, and LastSent shows what the device sent.
class WirelessHandheldScriptTest : public ScriptedDeviceTest {
 protected:
  // The answer data to a command's data; nullopt: the handheld sends no tunnel response.
  using Reply = std::function<std::optional<Bytes>(Bytes data)>;

  // The station accepts and delivers every tunnel request; the handheld answers with reply.
  void Handheld(Reply reply) {
    // Clears frames that an earlier handler's exchange left unread, so that they cannot answer the
    // next command.
    usb.Purge(1);
    station.On(hTunnelRequest, [reply](const Bytes& p) {
      std::vector<Bytes> frames;
      // A tunnel request starts with two address bytes and the command. Anything shorter could not
      // be indexed below and gets no frames.
      if (p.size() < 3) return frames;
      frames.push_back(Frame(hTunnelAck, {p[0], p[1], p[2], 1}));
      frames.push_back(Frame(hTunnelStatus, {1}));
      // An empty answer and no answer are different things. Empty Bytes still produce a response
      // frame with the three header bytes alone, while nullopt leaves that frame out.
      if (const auto data = reply(Bytes(p.begin() + 3, p.end()))) {
        Bytes response{p[0], p[1], p[2]};
        response.insert(response.end(), data->begin(), data->end());
        frames.push_back(Frame(hTunnelResponse, response));
      }
      return frames;
    });
  }
  // The answer is fixed and ignores what was asked, so a test can return data that does not fit
  // the request.
  void Answer(const Bytes& data) {
    Handheld([data](const Bytes&) { return data; });
  }
  // Returns the request's data unchanged, which is the confirmation the setters look for.
  void Echo() {
    Handheld([](Bytes data) { return data; });
  }

  // Command byte and data of the last tunnel request.
  std::pair<uint8_t, Bytes> LastSent() {
    const auto requests = station.Requests();
    // An empty pair makes the caller's comparison fail, where back() on an empty list would be
    // undefined.
    if (requests.empty()) return {};
    const Bytes& p = requests.back().second;
    EXPECT_EQ(requests.back().first, hTunnelRequest);
    if (p.size() < 3) return {};
    EXPECT_EQ(p[0] | p[1] << 8, kAddress);
    return {p[2], Bytes(p.begin() + 3, p.end())};
  }
};

TEST_F(WirelessHandheldScriptTest, SettersSucceedOnlyOnAnExactEcho) {
  struct Case {
    const char* what;
    uint8_t command;
    // The data after the command byte. The spoiled echo below changes its last byte, so no case
    // may leave it empty.
    Bytes request;
    std::function<bool(TDevice&)> call;
  };
  const Case cases[] = {
      {"WriteMACAddr",
       0xF9,
       {0x34, 0x12},
       [](TDevice& d) { return d.HXP_WriteMACAddr(kAddress, 0x1234); }},
      {"EraseSector", 0xF1, Le32(0x00021000),
       [](TDevice& d) { return d.HXPBL_EraseSector(kAddress, 0x00021000); }},
      {"LockUI", 0xF6, {30}, [](TDevice& d) { return d.HXPBL_LockUI(kAddress, 30); }},
      {"TestMode",
       0xE0,
       {1, 0x0F},
       [](TDevice& d) { return d.HXP_TestMode(kAddress, true, 0x0F); }},
      {"TestSymbol", 0xE2, {7, 0}, [](TDevice& d) { return d.HXP_TestSymbol(kAddress, 7, false); }},
      {"TestSymbols",
       0xE3,
       {3, 0x7E},
       [](TDevice& d) { return d.HXP_TestSymbols(kAddress, 3, 0x7E); }},
      {"TestBrightnessContrast",
       0xE7,
       {90, 35},
       [](TDevice& d) { return d.HXP_TestBrightnessContrast(kAddress, 90, 35); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed anew for each case, because the previous one ended with a handler that spoils the
    // echo.
    Echo();
    EXPECT_TRUE(c.call(*device));
    EXPECT_EQ(LastSent(), std::make_pair(c.command, c.request));

    Handheld([](Bytes data) {
      // The length stays right and a single bit differs, so the setter has to compare the content.
      data.back() ^= 0x01;
      return data;
    });
    EXPECT_FALSE(c.call(*device)) << "differing echo";
    Handheld([](Bytes data) {
      // Here everything sent comes back correctly, so only a check of the length can refuse it.
      data.push_back(0);
      return data;
    });
    EXPECT_FALSE(c.call(*device)) << "echo and one byte more";
  }
}

TEST_F(WirelessHandheldScriptTest, ReadersTakeOnlyAnAnswerOfTheirSize) {
  // Each call gives back what it read, in wire order, or nullopt when it failed.
  using Read = std::function<std::optional<Bytes>(TDevice&)>;
  struct Case {
    const char* what;
    uint8_t command;
    Bytes request;
    // Also the value expected from call, which writes what it read back into wire order. A field
    // decoded from the wrong place would therefore show up as a difference.
    Bytes answer;
    Read call;
  };
  const Case cases[] = {
      {"ReadMACAddr",
       0xF8,
       {},
       {0x01, 0x1A},
       [](TDevice& d) -> std::optional<Bytes> {
         uint16_t mac = 0;
         if (!d.HXP_ReadMACAddr(kAddress, mac)) return std::nullopt;
         return Le16(mac);
       }},
      {"GetInfo",
       0xF0,
       {},
       Pattern(9),
       [](TDevice& d) -> std::optional<Bytes> {
         TFlashInfo info;
         if (!d.HXPBL_GetInfo(kAddress, info)) return std::nullopt;
         return ToBytes(Encode(info));
       }},
      {"TestVersion",
       0xE1,
       {},
       Pattern(22),
       [](TDevice& d) -> std::optional<Bytes> {
         TTestVersion version;
         if (!d.HXP_TestVersion(kAddress, version)) return std::nullopt;
         return ToBytes(Encode(version));
       }},
      {"TestState",
       0xE6,
       {},
       Pattern(10),
       [](TDevice& d) -> std::optional<Bytes> {
         TTestState state;
         if (!d.HXP_TestState(kAddress, state)) return std::nullopt;
         return ToBytes(Encode(state));
       }},
      {"SectorEmpty", 0xF3, Le32(0x2000), Cat({Le32(0x2000), {1}}),
       [](TDevice& d) -> std::optional<Bytes> {
         // Starts as true so that the failure branch can tell whether the call cleared it. A
         // caller who ignores the result must not take a sector for empty.
         bool empty = true;
         const bool ok = d.HXPBL_SectorEmpty(kAddress, 0x2000, empty);
         if (!ok) {
           EXPECT_FALSE(empty);
           return std::nullopt;
         }
         // The address is not an output of the call, so it is put back by hand to make the result
         // comparable with the whole answer.
         return Cat({Le32(0x2000), {static_cast<uint8_t>(empty)}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.answer);
    // The comparison with an optional also fails on nullopt, so it covers success and content
    // together.
    EXPECT_EQ(c.call(*device), c.answer);
    EXPECT_EQ(LastSent(), std::make_pair(c.command, c.request));

    Answer(Cat({c.answer, {0}}));
    EXPECT_EQ(c.call(*device), std::nullopt) << "one byte more";
    // For ReadMACAddr this leaves one byte, and for SectorEmpty the address without its flag.
    Answer(Bytes(c.answer.begin(), c.answer.end() - 1));
    EXPECT_EQ(c.call(*device), std::nullopt) << "one byte less";
  }
  // SectorEmpty also wants its address back.
  Answer(Cat({Le32(0x3000), {1}}));
  // Preset to true again, as only then does the last check prove that the refused answer reset it.
  bool empty = true;
  EXPECT_FALSE(device->HXPBL_SectorEmpty(kAddress, 0x2000, empty));
  EXPECT_FALSE(empty);
}

TEST_F(WirelessHandheldScriptTest, PutDataStopsAt53BytesAndAtPageBoundaries) {
  const Bytes source = Pattern(100);
  // A call writes the smallest of three lengths: what was asked, 53, and the room left in the
  // 256-byte page. From 0x1F0 there are 16 bytes to 0x200, so 53 asked give 16 written. The caller
  // has to go on from the returned count. In the last row, address plus size would wrap to 0x25 in
  // 32 bits, and the page limit must still give 16.
  struct Case {
    uint32_t address;
    uint16_t size;
    int written;
  } cases[] = {
      {0x1F0, 53, 16},       // up to the page boundary at 0x200
      {0x1CB, 53, 53},       // ends exactly on it
      {0x100, 100, 53},      // at most 53 per call
      {0x1FF, 100, 1},       // the last byte of a page
      {0x00FFFFF0, 53, 16},  // a page number that needs more than 16 bits
      {0xFFFFFFF0, 53, 16},  // the end lies past the 32-bit address space
  };
  // Both modes must cut the data at the same places. They differ in the mode byte, 2 or 0, and in
  // whether a response is awaited.
  for (const bool verify : {false, true}) {
    // A silent write gets no tunnel response: waiting for one would fail it.
    Handheld([verify](Bytes data) -> std::optional<Bytes> {
      if (verify) return data;
      return std::nullopt;
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.address << " verify " << verify);
      EXPECT_EQ(device->HXPBL_PutData(kAddress, c.address, source.data(), c.size, verify),
                c.written);
      // The data sent must be the start of the source, as long as the returned count. With 53
      // bytes the tunnelled request is 3 + 4 + 1 + 1 + 53 = 62 bytes long.
      const Bytes data = Part(source, 0, static_cast<size_t>(c.written));
      EXPECT_EQ(LastSent(),
                std::make_pair(uint8_t{0xF4},
                               Cat({Le32(c.address),
                                    {static_cast<uint8_t>(c.written), uint8_t(verify ? 2 : 0)},
                                    data})));
    }
  }

  // Nothing to write: nothing is sent.
  const size_t sent = station.Requests().size();
  // Zero bytes count as a failure, not as a write of length 0, so a loop that advances by the
  // result must not call with nothing left.
  EXPECT_EQ(device->HXPBL_PutData(kAddress, 0x100, source.data(), 0, false), -1);
  EXPECT_EQ(device->HXPBL_PutData(kAddress, 0x100, source.data(), 0, true), -1);
  // The count taken before the two calls has not moved, so the refusal happened before the tunnel
  // was used.
  EXPECT_EQ(station.Requests().size(), sent);

  // A silent write has only the tunnel to fail.
  station.On(hTunnelRequest, {Frame(hTunnelAck, {0x01, 0x01, 0xF4, 0})});
  // The ack carries status 0. With no response to check, a refusal by the station is how this
  // write can be seen to fail.
  EXPECT_EQ(device->HXPBL_PutData(kAddress, 0x100, source.data(), 10, false), -1);
}

TEST_F(WirelessHandheldScriptTest, PutDataWithVerifyWantsEverythingReadBackAsSent) {
  const Bytes source = Pattern(20);
  struct Case {
    const char* what;
    // Edits the echoed data before it goes back. Bytes 0 to 3 hold the address, byte 4 the count,
    // byte 5 the mode, and the data starts at byte 6, so a[6 + 11] is the twelfth data byte.
    std::function<void(Bytes&)> change;
    int result;
  } cases[] = {
      {"as sent", [](Bytes&) {}, 20},
      {"one byte read back differs", [](Bytes& a) { a[6 + 11] ^= 0x04; }, -1},
      {"another address", [](Bytes& a) { a[1] ^= 0x01; }, -1},
      {"mode 0", [](Bytes& a) { a[5] = 0; }, -1},
      {"fewer bytes, count to match",
       [](Bytes& a) {
         // This answer agrees with itself, 19 bytes and a count of 19. It has to fail because 20
         // were sent, so the count must be checked against the request too.
         a.pop_back();
         a[4] = 19;
       },
       -1},
      {"a byte more than the count", [](Bytes& a) { a.push_back(0); }, -1},
      {"the head alone", [](Bytes& a) { a.resize(6); }, -1},
      {"shorter than the head", [](Bytes& a) { a.resize(5); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The handler keeps its own copy of the change, and it edits the data passed by value, not the
    // recorded request.
    Handheld([change = c.change](Bytes data) -> std::optional<Bytes> {
      change(data);
      return data;
    });
    // The 20 bytes from 0x1000 fit into one page and one call, so any result other than 20 comes
    // from the comparison and not from a shortened write.
    EXPECT_EQ(device->HXPBL_PutData(kAddress, 0x1000, source.data(), 20, true), c.result);
  }
}

TEST_F(WirelessHandheldScriptTest, VerifySectorSendsPageChecksumsAndTakesTheHandheldsVerdict) {
  // All zero except for two bytes, so 14 of the 16 pages share one checksum pair and the other two
  // can be worked out by hand.
  Bytes sector(4096, 0);
  sector[256] = 0x01;       // page 1
  sector[15 * 256] = 0x80;  // page 15
  // A page of zeros gives 0x55 as its XOR and 0xAA as its sum, so these are the values both start
  // from. The single 0x01 in page 1 turns them into 0x54 and 0xAB.
  Bytes xors(16, 0x55);
  Bytes sums(16, 0xAA);
  xors[1] = 0x54;
  sums[1] = 0xAB;
  // For the 0x80 in page 15 the XOR is 0x55 ^ 0x80 = 0xD5. The sum is 0xAA + 0x80 = 0x12A, of
  // which the low byte 0x2A is kept.
  xors[15] = 0xD5;
  sums[15] = 0x2A;

  struct Case {
    const char* what;
    Bytes answer;
    // Tells whether a usable answer came, not whether the sector matches. A differing page still
    // gives true, and the verdict is in page.
    bool ok;
    uint8_t page;
  } cases[] = {
      {"page 3 differs", Cat({Le32(0x3000), {3}}), true, 3},
      {"all pages match", Cat({Le32(0x3000), {0xFF}}), true, 0xFF},
      {"another address", Cat({Le32(0x4000), {3}}), false, 255},
      {"no page byte", Le32(0x3000), false, 255},
      {"a byte more", Cat({Le32(0x3000), {3, 0}}), false, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.answer);
    // A preset that no case expects, so the 255 after a failure must have been written by the
    // call. As 255 also stands for a full match, page means nothing without the result.
    uint8_t page = 7;
    EXPECT_EQ(device->HXPBL_VerifySector(kAddress, 0x3000, sector.data(), page), c.ok);
    EXPECT_EQ(page, c.page);
    // The device sends 4 address bytes, then 16 XOR bytes, then 16 sums. The 4096 data bytes
    // themselves never go out.
    EXPECT_EQ(LastSent(), std::make_pair(uint8_t{0xF2}, Cat({Le32(0x3000), xors, sums})));
  }
}

// An answer is the address, a count byte and the data. Its length must be exactly 5 plus the
// number asked for, while the count byte may only lower the number copied: asked for 10, a count
// of 200 gives 10 and a count of 4 gives 4.
TEST_F(WirelessHandheldScriptTest, GetDataAsksAtMost54AndNeverCopiesMoreThanAsked) {
  struct Case {
    uint16_t size;
    // The whole answer with its 5 head bytes. It must not be below 5, or the subtraction that
    // sizes the data would wrap.
    size_t answerLength;
    uint8_t count;  // the answer's own count byte
    int result;
  } cases[] = {
      {100, 59, 54, 54}, {100, 58, 53, -1},                     // 54 asked: only 59 bytes will do
      {100, 5, 0, -1},   {10, 16, 10, -1},  {10, 15, 200, 10},  // claims more than it carries
      {10, 15, 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " answered with " << c.answerLength);
    const Bytes data = Pattern(c.answerLength - 5, 0x80);
    Answer(Cat({Le32(0x1234), {c.count}, data}));
    // Longer than the largest size asked for, so that guard bytes remain behind the copy in each
    // case.
    Bytes buffer(120, 0xEE);
    EXPECT_EQ(device->HXPBL_GetData(kAddress, 0x1234, buffer.data(), c.size), c.result);
    EXPECT_EQ(LastSent(),
              std::make_pair(
                  uint8_t{0xF5},
                  Cat({Le32(0x1234), {static_cast<uint8_t>(std::min<uint16_t>(c.size, 54))}})));
    // A failure counts as nothing copied, so the guard check then covers the whole buffer.
    const size_t copied = c.result > 0 ? static_cast<size_t>(c.result) : 0;
    EXPECT_EQ(Part(buffer, 0, copied), Part(data, 0, copied));
    EXPECT_TRUE(GuardIntact(buffer, copied));
  }
}

TEST_F(WirelessHandheldScriptTest, EEPromBlocksAre48BytesAndNeverPassTheCallersBuffer) {
  // The handheld's answer always has to carry a full block after the 2 offset bytes, 50 bytes in
  // all, however small the caller's buffer is.
  const Bytes block = Pattern(48);
  struct Case {
    const char* what;
    // Limits the copy, not the answer: with 10 the full block still has to arrive, and 10 bytes of
    // it are kept.
    uint16_t bufferSize;
    Bytes answer;
    int result;
  } cases[] = {
      {"small buffer", 10, Cat({Le16(0x0120), block}), 10},
      {"large buffer", 100, Cat({Le16(0x0120), block}), 48},
      {"another offset", 100, Cat({Le16(0x0121), block}), -1},
      {"a byte short", 100, Cat({Le16(0x0120), Pattern(47)}), -1},
      {"a byte more", 100, Cat({Le16(0x0120), block, {0}}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(c.answer);
    // Ten bytes longer than the largest size passed, which leaves room for the guard check.
    Bytes buffer(110, 0xEE);
    EXPECT_EQ(device->HXP_TestReadEEProm(kAddress, 0x0120, buffer.data(), c.bufferSize), c.result);
    // The request holds the offset alone, so the handheld is not told how small the buffer is.
    EXPECT_EQ(LastSent(), std::make_pair(uint8_t{0xE4}, Le16(0x0120)));
    const size_t copied = c.result > 0 ? static_cast<size_t>(c.result) : 0;
    EXPECT_EQ(Part(buffer, 0, copied), Part(block, 0, copied));
    EXPECT_TRUE(GuardIntact(buffer, copied));
  }

  const Bytes written = Pattern(60);
  Echo();
  // Of the 60 bytes one block of 48 is sent. The return value tells the caller where to go on.
  EXPECT_EQ(device->HXP_TestWriteEEProm(kAddress, 0x0300, written.data(), 60), 48);
  EXPECT_EQ(LastSent(), std::make_pair(uint8_t{0xE5}, Cat({Le16(0x0300), Part(written, 0, 48)})));
  // A write may be shorter than a block, unlike the answer to a read.
  EXPECT_EQ(device->HXP_TestWriteEEProm(kAddress, 0x0300, written.data(), 5), 5);
  Handheld([](Bytes data) {
    // Index 4 is the third data byte, after the two bytes of the offset. The offset still matches,
    // so the failure must come from comparing the data.
    data[4] ^= 0x10;
    return data;
  });
  EXPECT_EQ(device->HXP_TestWriteEEProm(kAddress, 0x0300, written.data(), 5), -1);
}

TEST_F(WirelessHandheldScriptTest, ResetCPUWantsAResponseWithoutData) {
  // Picks the single data byte of the request: kClearCode when true, 0 when false.
  struct Case {
    bool resetEEProm;
    // Must be empty for success. The last case answers with the very byte that was sent, so the
    // echo that satisfies the setters is refused here.
    Bytes answer;
    bool ok;
    uint8_t sent;
  } cases[] = {
      {true, {}, true, kClearCode},
      {false, {}, true, 0},
      {false, {0}, false, 0},
  };
  for (const auto& c : cases) {
    Answer(c.answer);
    EXPECT_EQ(device->HXPBL_ResetCPU(kAddress, c.resetEEProm), c.ok);
    EXPECT_EQ(LastSent(), std::make_pair(uint8_t{0xF7}, Bytes{c.sent}));
  }
}

// ---- Against the simulated station's handhelds ----

constexpr uint16_t kFirst = 0x0101;
// The handheld at index 1 in the simulator's list; kFirst is the one at index 0.
constexpr uint16_t kSecond = 0x0102;

// The tests drive the device through its commands and then look into the simulator's state, so an
// error made alike in writing and reading back would still be noticed.
class WirelessHandheldSimTest : public SimDeviceTest {
 protected:
  // The handheld's flash as the simulator holds it.
  Bytes Flash(size_t handheld, uint32_t address, size_t length) {
    Bytes out;
    // The bytes are copied inside the callback, so the result does not refer to the simulator's
    // state afterwards.
    bus->WithState(0, [&](sim::StationState& s) {
      const Bytes& flash = s.wirelessHandhelds.at(handheld).flash;
      out = Part(flash, address, length);
    });
    return out;
  }
};

TEST_F(WirelessHandheldSimTest, AWholeSectorWrittenInChunksVerifiesAndReadsBack) {
  constexpr uint32_t kBase = 0x3000;
  Bytes sector(4096);
  for (size_t i = 0; i < sector.size(); ++i)
    sector[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  // Taken before the first write, to show later that the commands for one handheld leave the
  // other's flash alone.
  const Bytes otherBefore = Flash(1, kBase, 4096);

  ASSERT_TRUE(device->HXPBL_EraseSector(kFirst, kBase));
  // Starts as false, so the true expected below has to come from the call.
  bool empty = false;
  ASSERT_TRUE(device->HXPBL_SectorEmpty(kFirst, kBase, empty));
  EXPECT_TRUE(empty);

  int chunks = 0;
  // The step is missing from the loop head because each call decides how much it writes; offset
  // moves on by its result.
  for (uint32_t offset = 0; offset < sector.size();) {
    // Read back on the first half, silent on the second.
    const int n =
        device->HXPBL_PutData(kFirst, kBase + offset, sector.data() + offset,
                              static_cast<uint16_t>(sector.size() - offset), offset < 2048);
    // Has to stop the test: a result of -1 would move offset backwards, or wrap it below zero, and
    // the loop might not end.
    ASSERT_GT(n, 0) << offset;
    offset += static_cast<uint32_t>(n);
    ++chunks;
  }
  EXPECT_EQ(chunks, 16 * 5);  // 4 x 53 + 44 per page
  // Read straight from the simulator, which also covers the silent half, where the device got no
  // data back to compare.
  EXPECT_EQ(Flash(0, kBase, 4096), sector);
  EXPECT_EQ(Flash(1, kBase, 4096), otherBefore);
  ASSERT_TRUE(device->HXPBL_SectorEmpty(kFirst, kBase, empty));
  EXPECT_FALSE(empty);

  uint8_t page = 0;
  ASSERT_TRUE(device->HXPBL_VerifySector(kFirst, kBase, sector.data(), page));
  EXPECT_EQ(page, 0xFF);  // the handheld found every page as expected

  Bytes back(54);
  // Starts 32 bytes before offset 0x800 and ends 22 bytes after it. The read thus crosses a page
  // boundary, which a write would not do, and spans both the verified and the silent half.
  EXPECT_EQ(device->HXPBL_GetData(kFirst, kBase + 0x7E0, back.data(), 54), 54);
  EXPECT_EQ(back, Part(sector, 0x7E0, 54));

  Bytes changed = sector;
  // Only the expected data changes, not the flash. One flipped bit in page 9 alters that page's
  // checksums, so the handheld must name page 9.
  changed[9 * 256 + 100] ^= 0x10;
  ASSERT_TRUE(device->HXPBL_VerifySector(kFirst, kBase, changed.data(), page));
  EXPECT_EQ(page, 9);
}

TEST_F(WirelessHandheldSimTest, EachHandheldKeepsItsOwnMACAddress) {
  // Written to the second handheld before either is read, so that an address shared between them
  // would show in the first.
  ASSERT_TRUE(device->HXP_WriteMACAddr(kSecond, 0x1234));
  uint16_t mac = 0;
  ASSERT_TRUE(device->HXP_ReadMACAddr(kSecond, mac));
  EXPECT_EQ(mac, 0x1234);
  ASSERT_TRUE(device->HXP_ReadMACAddr(kFirst, mac));
  // The first handheld's address as the simulator sets it up, untouched by the write above.
  EXPECT_EQ(mac, 0x1A01);
  // No handheld there: the station refuses the tunnel.
  EXPECT_FALSE(device->HXP_ReadMACAddr(0x0999, mac));
}

TEST_F(WirelessHandheldSimTest, InfoVersionAndStateDecode) {
  TFlashInfo info;
  ASSERT_TRUE(device->HXPBL_GetInfo(kFirst, info));
  EXPECT_EQ(info.TotalSize, 0x40000u);
  EXPECT_EQ(info.ResourceOffset, 0x20000u);
  EXPECT_EQ(info.Valid, 1);

  TTestVersion version;
  ASSERT_TRUE(device->HXP_TestVersion(kFirst, version));
  EXPECT_EQ(version.ResourceVersion, 0x00010004u);
  EXPECT_EQ(version.ResourceRequiredVersion, 0x00010000u);
  // The flash sizes must agree with those in TFlashInfo above, although they come from another
  // command and lie at other offsets.
  EXPECT_EQ(version.SPIFlashTotalSize, 0x40000u);
  EXPECT_EQ(version.SPIFlashResourceOffset, 0x20000u);
  EXPECT_EQ(version.CPUType, 0xA1C3u);
  EXPECT_EQ(version.SoftwareVersion, 0x0105);

  TTestState state;
  ASSERT_TRUE(device->HXP_TestState(kFirst, state));
  // The expected numbers all differ, so two fields swapped in decoding would not go unnoticed.
  EXPECT_EQ(state.ADC_PositionValue, 512);
  EXPECT_EQ(state.ADC_BatteryValue, 3100);
  EXPECT_EQ(state.Position, 128);
  EXPECT_EQ(state.LQI, 200);
  EXPECT_EQ(state.RSSI, 180);
}

TEST_F(WirelessHandheldSimTest, TestModeSettingsArriveInTheirFields) {
  // These commands are confirmed by an echo, which proves only that the bytes arrived. Whether
  // each value reached the right field is seen in the simulator's state below.
  EXPECT_TRUE(device->HXP_TestMode(kSecond, true, 0x0F));
  EXPECT_TRUE(device->HXP_TestSymbol(kSecond, 200, true));
  EXPECT_TRUE(device->HXP_TestSymbols(kSecond, 3, 0x7E));
  EXPECT_TRUE(device->HXP_TestBrightnessContrast(kSecond, 90, 35));
  EXPECT_TRUE(device->HXPBL_LockUI(kSecond, 30));
  bus->WithState(0, [](sim::StationState& s) {
    const sim::WirelessHandheldState& h = s.wirelessHandhelds.at(1);
    EXPECT_TRUE(h.testMode);
    EXPECT_EQ(h.displayMask, 0x0F);
    // Index 200 needs the full range of an unsigned byte; read as a signed one it would be
    // negative.
    EXPECT_EQ(h.symbols[200], 1);
    EXPECT_EQ(h.symbolGroups[3], 0x7E);
    // Brightness and contrast travel in one request and got different values, so a swapped order
    // would fail here.
    EXPECT_EQ(h.brightness, 90);
    EXPECT_EQ(h.contrast, 35);
    EXPECT_EQ(h.uiLockTime, 30);
  });
}

TEST_F(WirelessHandheldSimTest, EEPromWritesReadBackAndTheClearCodeWipesThem) {
  const Bytes written = Pattern(60);
  // Only the first 48 bytes are stored, so the comparisons below use that part of the pattern.
  EXPECT_EQ(device->HXP_TestWriteEEProm(kFirst, 100, written.data(), 60), 48);
  Bytes back(48);
  EXPECT_EQ(device->HXP_TestReadEEProm(kFirst, 100, back.data(), 48), 48);
  EXPECT_EQ(back, Part(written, 0, 48));

  // A reset without the clear code must keep the contents. It runs before the clearing one, which
  // would leave nothing to compare.
  ASSERT_TRUE(device->HXPBL_ResetCPU(kFirst, false));
  EXPECT_EQ(device->HXP_TestReadEEProm(kFirst, 100, back.data(), 48), 48);
  EXPECT_EQ(back, Part(written, 0, 48));

  ASSERT_TRUE(device->HXPBL_ResetCPU(kFirst, true));
  EXPECT_EQ(device->HXP_TestReadEEProm(kFirst, 100, back.data(), 48), 48);
  // The wiped memory reads as 0xFF, not as zero. The buffer still held the written pattern before
  // this read, so the values must come from the handheld.
  EXPECT_EQ(back, Bytes(48, 0xFF));
}

}  // namespace
}  // namespace tvx::device
