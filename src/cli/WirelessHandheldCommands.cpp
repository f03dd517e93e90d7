// handheld ADR ...: the station's wireless handhelds by network address, reached over its radio
// network.
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ConsoleReport.h"
#include "cli/HandheldFiles.h"
#include "cli/HandheldShared.h"
#include "cli/Values.h"

namespace tvx::cli {

namespace {

using nlohmann::json;

// What the handheld answers for a sector whose pages all match their checksums.
constexpr uint8_t kAllPagesAgree = 0xFF;
// The handheld reads its EEPROM in blocks of this size and writes at most this much at once.
constexpr uint32_t kEEPromBlock = 48;
// Offsets run from 0 to 0xFFFF, so a start address below this limit fits the 16-bit address that
// the read and write calls take.
constexpr uint32_t kEEPromSpace = 0x10000;

// Gives back the exit code of Fail, so a caller can return it directly. The request is a German
// noun phrase that completes "auf ...", such as "das Lesen der MAC-Adresse".
int NoAnswer(uint16_t networkAddress, const std::string& request) {
  return Fail(kFailed, "Keine gültige Antwort des Handreglers " + Address(networkAddress) +
                           " auf " + request + ".");
}

// One list serves both outputs: ShowInfo hands it to FieldObject for the JSON and to FieldLines
// for the text, so a field added here reaches both.
std::vector<Field> FlashInfoFields(const device::TFlashInfo& r) {
  return {{"TotalSize", r.TotalSize, Shape::kSize},
          {"ResourceOffset", r.ResourceOffset, Shape::kSize},
          {"Valid", r.Valid, Shape::kDecimal}};
}

std::vector<Field> TestVersionFields(const device::TTestVersion& r) {
  return {{"ResourceVersion", r.ResourceVersion, Shape::kHex8},
          {"ResourceRequiredVersion", r.ResourceRequiredVersion, Shape::kHex8},
          {"SPIFlashTotalSize", r.SPIFlashTotalSize, Shape::kSize},
          {"SPIFlashResourceOffset", r.SPIFlashResourceOffset, Shape::kSize},
          {"CPUType", r.CPUType, Shape::kHex8},
          {"SoftwareVersion", r.SoftwareVersion, Shape::kHex4}};
}

// Used twice by the state command, for JSON and for text, like the lists above. The shape sets the
// notation: button states are bit patterns in hex, measured values are decimal.
std::vector<Field> TestStateFields(const device::TTestState& r) {
  return {{"ADC_PositionValue", r.ADC_PositionValue, Shape::kDecimal},
          {"ADC_BatteryValue", r.ADC_BatteryValue, Shape::kDecimal},
          {"NumberButtonState", r.NumberButtonState, Shape::kHex4},
          {"FunctionButtonState", r.FunctionButtonState, Shape::kHex2},
          {"Position", r.Position, Shape::kDecimal},
          {"LQI", r.LQI, Shape::kDecimal},
          {"RSSI", r.RSSI, Shape::kDecimal}};
}

// Makes three separate requests and shows nothing until all have been answered. If the third
// fails, the first two answers are dropped, so the output is either complete or an error.
int ShowInfo(device::TDevice& station, uint16_t at, const Output& out) {
  uint16_t mac = 0;
  device::TFlashInfo flash;
  device::TTestVersion version;
  if (!station.HXP_ReadMACAddr(at, mac)) return NoAnswer(at, "das Lesen der MAC-Adresse");
  if (!station.HXPBL_GetInfo(at, flash)) return NoAnswer(at, "die Abfrage seines Flashs");
  if (!station.HXP_TestVersion(at, version)) return NoAnswer(at, "die Abfrage seiner Versionen");
  const json document{{"network_address", Address(at)},
                      {"mac_address", Hex(mac, 4)},
                      {"flash_info", FieldObject(FlashInfoFields(flash))},
                      {"test_version", FieldObject(TestVersionFields(version))}};
  const std::string text =
      "Handregler " + Address(at) + "\n" + FieldLines({{"MAC-Adresse", mac, Shape::kHex4}}) +
      FieldLines(FlashInfoFields(flash)) + FieldLines(TestVersionFields(version));
  return Show(out, document, text);
}

// Reads count bytes from offset. The handheld always answers a block of 48 bytes from the
// offset asked for, so a last, shorter piece is read as the block that ends with it: nothing
// past the last byte asked for is read, and the EEPROM's last bytes can be reached.
int ReadEEProm(device::TDevice& station, uint16_t at, uint32_t offset, uint32_t count,
               const Output& out) {
  // Expects what WirelessPlan has checked: count is at least 1 and offset + count is at most
  // 0x10000. The 16-bit cast of the block address below relies on it.
  std::vector<uint8_t> data(count);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = std::min(count - done, kEEPromBlock);
    const uint32_t end = offset + done + piece;
    // Example: offset 16, count 100 gives pieces of 48, 48 and 4. For the last, end is 116, from
    // is 68 and skip is 44, so bytes 44 to 47 of the block are the ones wanted. At the top, offset
    // 0xFFF0 with count 16 reads from 0xFFD0. If end is below 48 the block cannot be moved back
    // far enough; it then starts at the offset asked for, with skip 0, and the surplus is dropped.
    const uint32_t from =
        piece < kEEPromBlock && end >= kEEPromBlock ? end - kEEPromBlock : offset + done;
    const uint32_t skip = offset + done - from;
    std::array<uint8_t, kEEPromBlock> block{};
    const int read = station.HXP_TestReadEEProm(at, static_cast<uint16_t>(from), block.data(),
                                                static_cast<uint16_t>(block.size()));
    // The count is compared as signed, so a negative result fails here too. A short block is
    // accepted if it reaches the end of the piece: with skip 44 and piece 4 all 48 bytes are
    // needed, with skip 0 and piece 10 ten will do.
    if (read < static_cast<int>(skip + piece)) {
      return NoAnswer(at, "das Lesen des EEPROMs ab " + Hex(from, 4));
    }
    std::copy_n(block.begin() + skip, piece, data.begin() + done);
    done += piece;
  }
  std::string hex;
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    // Exactly large enough for the longer of the two formats: a space, two digits and the
    // terminator.
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    hex += pair;
    // Rows count from the offset and are not aligned to 16: a dump from 0x0005 has rows 0x0005,
    // 0x0015 and so on. The line break below also follows the last byte, so a partly filled row is
    // ended as well.
    if (i % 16 == 0) text += Hex(offset + i, 4) + " ";
    std::snprintf(pair, sizeof pair, " %02X", data[i]);
    text += pair;
    if (i % 16 == 15 || i + 1 == count) text += "\n";
  }
  return Show(
      out,
      json{{"network_address", Address(at)}, {"offset", offset}, {"count", count}, {"data", hex}},
      text);
}

int WriteEEProm(device::TDevice& station, uint16_t at, uint32_t offset,
                const std::vector<uint8_t>& data, const Output& out) {
  // Advances by what the handheld reports as written, not by what was sent. If it takes 32 of the
  // first 48 bytes, the next call starts at offset + 32 with a new piece of up to 48. An error
  // part way leaves the earlier pieces written.
  for (size_t done = 0; done < data.size();) {
    const auto piece = static_cast<uint16_t>(std::min<size_t>(data.size() - done, kEEPromBlock));
    const uint32_t where = offset + static_cast<uint32_t>(done);
    const int written =
        station.HXP_TestWriteEEProm(at, static_cast<uint16_t>(where), data.data() + done, piece);
    // Zero must count as failure, or the loop would repeat the same piece forever. A count above
    // the piece would carry done past bytes that were not sent.
    if (written <= 0 || written > piece) {
      return NoAnswer(at, "das Schreiben des EEPROMs ab " + Hex(where, 4));
    }
    done += static_cast<size_t>(written);
  }
  return Show(out,
              json{{"network_address", Address(at)}, {"offset", offset}, {"count", data.size()}},
              std::to_string(data.size()) + " Bytes ab " + Hex(offset, 4) +
                  " in das EEPROM des Handreglers " + Address(at) + " geschrieben.\n");
}

// Erases, writes and checks every sector that the image touches.
int FlashHandheld(device::TDevice& station, uint16_t at, const FlashImage& image,
                  const Output& out) {
  app::ConsoleReport report(
      stdout, out.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText);
  for (const container::AddressRange& range : image.ranges) {
    report.Status("Zu schreiben: " + RangeText(range) + " (" +
                  std::to_string(range.end - range.begin) + " Bytes)");
  }
  // How much flash the handheld has is known only now; nothing is erased before it is.
  device::TFlashInfo info;
  if (!station.HXPBL_GetInfo(at, info)) {
    return report.Result(false, "Keine gültige Antwort des Handreglers " + Address(at) +
                                    " auf die Abfrage seines Flashs.");
  }
  // image.end is the address after the last byte, so an image that ends exactly at TotalSize fits,
  // and the message names end - 1. The file is what does not suit the handheld, hence kUsage. With
  // a TotalSize of 0 the message shows 0 instead of counting below it.
  if (image.end > info.TotalSize) {
    return Fail(kUsage, "Die Daten reichen bis " + Hex(image.end - 1, 8) +
                            "; der Flash des Handreglers " + Address(at) + " hat " +
                            std::to_string(info.TotalSize) + " Bytes (bis " +
                            Hex(info.TotalSize == 0 ? 0 : info.TotalSize - 1, 8) + ").");
  }
  report.Status("Löschen, Schreiben und Prüfen von " +
                Counted(image.sectors.size(), "Sektor", "Sektoren") + " zu " +
                std::to_string(kSectorSize) + " Bytes...");
  // The bar measures bytes of data and not sectors, so gaps in the image do not move it.
  report.ShowBar(static_cast<double>(image.dataBytes));
  uint64_t written = 0;
  // The result ends the bar's line itself.
  const auto failed = [&](const std::string& text) { return report.Result(false, text); };
  const std::string handheld = "Der Handregler " + Address(at);
  // Each sector is finished, erased, written and checked, before the next one is erased. Erasing
  // takes the whole sector, but just the covered bytes are written after it; what the gaps held
  // before is not put back here. A failure returns at once: earlier sectors are then done, this
  // one may be erased or partly filled, and later ones are untouched.
  for (const auto& [sectorAddress, sector] : image.sectors) {
    if (!station.HXPBL_EraseSector(at, sectorAddress)) {
      return failed(handheld + " hat den Sektor " + Hex(sectorAddress, 8) + " nicht gelöscht.");
    }
    // The header has no increment because i moves in two ways: by one over a gap, by the length
    // written within a run. With bytes 0 to 9 and 20 to 29 covered, it writes up to 10, steps over
    // 10 to 19 and writes from 20 up to 30.
    for (uint32_t i = 0; i < kSectorSize;) {
      if (!sector.covered[i]) {
        ++i;
        continue;
      }
      uint32_t runEnd = i;
      while (runEnd < kSectorSize && sector.covered[runEnd])
        ++runEnd;
      // Each call writes one chunk, cut at the page's end; the next one starts where it stopped.
      while (i < runEnd) {
        // A fully covered sector is a single run of kSectorSize bytes, so the 16-bit length
        // requires that kSectorSize does not exceed 0xFFFF.
        const int n = station.HXPBL_PutData(at, sectorAddress + i, sector.bytes.data() + i,
                                            static_cast<uint16_t>(runEnd - i), true);
        // Zero would keep this loop on the same address forever, and a count beyond the run would
        // push i over bytes that were not written and falsify the progress.
        if (n <= 0 || static_cast<uint32_t>(n) > runEnd - i) {
          return failed(handheld + " hat die Daten ab " + Hex(sectorAddress + i, 8) +
                        " nicht geschrieben.");
        }
        i += static_cast<uint32_t>(n);
        written += static_cast<uint64_t>(n);
        // Multiplying first keeps the integer division useful: 1024 of 4096 bytes gives 102400 /
        // 4096 = 25, where 1024 / 4096 would be 0. The product is formed in 64 bits.
        report.Bar(static_cast<int>(100 * written / image.dataBytes));
      }
    }
    // Two outcomes are kept apart: a false return means that the check was not answered, while an
    // answer other than kAllPagesAgree names a page that differs. The call gets the whole sector
    // buffer, gaps included, and not just the runs written above.
    uint8_t errorPage = kAllPagesAgree;
    if (!station.HXPBL_VerifySector(at, sectorAddress, sector.bytes.data(), errorPage)) {
      return failed(handheld + " hat die Prüfung des Sektors " + Hex(sectorAddress, 8) +
                    " nicht beantwortet.");
    }
    if (errorPage != kAllPagesAgree) {
      // A page number inside the sector is shown with its start address, so page 2 begins at
      // sectorAddress + 2 * kPageSize. A number beyond the sector's pages is shown bare, since an
      // address worked out from it would lie outside the sector.
      const std::string page = errorPage < kSectorSize / kPageSize
                                   ? "Seite " + std::to_string(errorPage) + " (ab " +
                                         Hex(sectorAddress + errorPage * kPageSize, 8) + ")"
                                   : "die Seite " + std::to_string(errorPage);
      return failed(handheld + " meldet im Sektor " + Hex(sectorAddress, 8) + " " + page +
                    " als abweichend.");
    }
  }
  // Reached when all sectors have passed their check. The handheld is not restarted here; reset is
  // a command of its own.
  return report.Result(true, "Der Flash des Handreglers " + Address(at) +
                                 " ist geschrieben und geprüft (" +
                                 std::to_string(image.dataBytes) + " Bytes in " +
                                 Counted(image.sectors.size(), "Sektor", "Sektoren") + ").");
}

}  // namespace

// Asks the station itself, not a handheld. The addresses are written by the same function as in
// the other commands' output.
int ShowHandhelds(device::TDevice& station, const Output& out) {
  device::TNetworkChildren children;
  if (!station.TVX_GetNetworkChildren(children)) {
    return Fail(kFailed, "Die Station hat ihre Funkhandregler nicht genannt.");
  }
  // The count is the station's; the record holds no more entries than its list.
  const size_t count = std::min<size_t>(children.Count, children.NetworkAddress.size());
  // Created as an array on purpose: a default json value is null, and a station without handhelds
  // should give an empty list.
  json addresses = json::array();
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    addresses.push_back(Address(children.NetworkAddress[i]));
    text += Address(children.NetworkAddress[i]) + "\n";
  }
  if (count == 0) text = "Keine Funkhandregler im Netz der Station.\n";
  return Show(out, json{{"handhelds", addresses}}, text);
}

// Checks the words of one subcommand and packs the work into a Plan whose function runs later,
// with the station. Mistakes in the input are thus found before the handheld is asked for
// anything. The Plan's flag is false for info, mac without a value, state and eeprom-read, and
// true for the commands that change something. On nullopt the message is in error.
std::optional<Plan> WirelessPlan(uint16_t at, const std::string& command, Words& words,
                                 const CommandArgs& args, const Output& out, std::string& error) {
  const auto fail = [&](const std::string& text) {
    error = text;
    return std::nullopt;
  };
  // Copies the message that the failed call left in words, so it belongs directly after such a
  // call. Problems found by other means go through fail.
  const auto bad = [&] {
    error = words.error;
    return std::nullopt;
  };
  // Scratch values shared by the branches. Being 64 bits wide, they let sums such as offset +
  // count be checked without overflow. Each branch narrows them to constants before its function
  // captures them.
  uint64_t a = 0;
  uint64_t b = 0;
  bool on = false;
  if (command == "info") {
    if (!words.End()) return bad();
    // Captured by value, here and in the branches below, because the function runs after
    // WirelessPlan has returned; references to its locals or parameters could be dangling by then.
    // The copy includes out, although it is a reference parameter.
    return Plan{false, [=](device::TDevice& d) { return ShowInfo(d, at, out); }};
  }
  if (command == "mac") {
    // A further word decides between reading and writing: without one the address is shown, with
    // one it is replaced.
    if (!words.More()) {
      return Plan{false, [=](device::TDevice& d) {
                    uint16_t mac = 0;
                    if (!d.HXP_ReadMACAddr(at, mac))
                      return NoAnswer(at, "das Lesen der MAC-Adresse");
                    return Show(
                        out, json{{"network_address", Address(at)}, {"mac_address", Hex(mac, 4)}},
                        "MAC-Adresse des Handreglers " + Address(at) + ": " + Hex(mac, 4) + "\n");
                  }};
    }
    // The limit given to Number makes the cast below lossless. The calls stop at the first
    // failure, so words.error describes that one, and End comes last to refuse surplus words.
    if (!words.Number("die neue MAC-Adresse", 0xFFFF, a) || !words.End()) return bad();
    const auto mac = static_cast<uint16_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_WriteMACAddr(at, mac))
                    return NoAnswer(at, "das Schreiben der MAC-Adresse");
                  return Show(out,
                              json{{"network_address", Address(at)}, {"mac_address", Hex(mac, 4)}},
                              "MAC-Adresse des Handreglers " + Address(at) + " ist jetzt " +
                                  Hex(mac, 4) + ".\n");
                }};
  }
  if (command == "testmode") {
    if (!words.OnOff(on) || !words.End()) return bad();
    // Without --mask, b is still 0 and that is the mask sent. The option is accepted with "off"
    // too: the mask is then sent and appears in the JSON, but not in the text.
    if (const std::string* mask = args.Value("--mask")) {
      if (!ParseAtMost(*mask, 0xFF, b)) return fail(NumberError(*mask, "--mask", 0xFF));
    }
    const auto mask = static_cast<uint8_t>(b);
    return Plan{
        true, [=](device::TDevice& d) {
          if (!d.HXP_TestMode(at, on, mask)) return NoAnswer(at, "das Schalten des Testmodus");
          return Show(
              out,
              json{{"network_address", Address(at)}, {"test_mode", on}, {"display_mask", mask}},
              std::string("Testmodus des Handreglers ") + Address(at) +
                  (on ? " eingeschaltet (Anzeigemaske " + Hex(mask, 2) + ").\n"
                      : " ausgeschaltet.\n"));
        }};
  }
  if (command == "symbol") {
    // Switches a single symbol by its index; symbols below sets a group with one byte.
    if (!words.Number("INDEX", 0xFF, a) || !words.OnOff(on) || !words.End()) return bad();
    const auto index = static_cast<uint8_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_TestSymbol(at, index, on))
                    return NoAnswer(at, "das Schalten des Symbols");
                  return Show(
                      out, json{{"network_address", Address(at)}, {"symbol", index}, {"state", on}},
                      "Symbol " + std::to_string(index) + (on ? " ein" : " aus") + ".\n");
                }};
  }
  if (command == "symbols") {
    // ZUSTAND is a full byte here, not on or off, and is passed on unchanged. Group 2 with state 5
    // is confirmed as "Symbolgruppe 2 auf 0x05 gesetzt."
    if (!words.Number("GRUPPE", 0xFF, a) || !words.Number("ZUSTAND", 0xFF, b) || !words.End())
      return bad();
    const auto group = static_cast<uint8_t>(a);
    const auto state = static_cast<uint8_t>(b);
    return Plan{
        true, [=](device::TDevice& d) {
          if (!d.HXP_TestSymbols(at, group, state))
            return NoAnswer(at, "das Setzen der Symbolgruppe");
          return Show(
              out, json{{"network_address", Address(at)}, {"group", group}, {"state", state}},
              "Symbolgruppe " + std::to_string(group) + " auf " + Hex(state, 2) + " gesetzt.\n");
        }};
  }
  if (command == "brightness") {
    // Both values are required because they travel in one call; there is no way here to set one
    // and leave the other alone.
    if (!words.Number("HELLIGKEIT", 0xFF, a) || !words.Number("KONTRAST", 0xFF, b) || !words.End())
      return bad();
    const auto brightness = static_cast<uint8_t>(a);
    const auto contrast = static_cast<uint8_t>(b);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXP_TestBrightnessContrast(at, brightness, contrast))
                    return NoAnswer(at, "das Setzen von Helligkeit und Kontrast");
                  return Show(out,
                              json{{"network_address", Address(at)},
                                   {"brightness", brightness},
                                   {"contrast", contrast}},
                              "Helligkeit " + std::to_string(brightness) + ", Kontrast " +
                                  std::to_string(contrast) + ".\n");
                }};
  }
  if (command == "state") {
    if (!words.End()) return bad();
    return Plan{false, [=](device::TDevice& d) {
                  device::TTestState state;
                  if (!d.HXP_TestState(at, state))
                    return NoAnswer(at, "die Abfrage seines Zustands");
                  return Show(
                      out,
                      json{{"network_address", Address(at)},
                           {"test_state", FieldObject(TestStateFields(state))}},
                      "Handregler " + Address(at) + "\n" + FieldLines(TestStateFields(state)));
                }};
  }
  if (command == "lockui") {
    // The time is sent as one byte, so 255 seconds, or 4 minutes 15, is the longest lock that one
    // call can ask for.
    if (!words.Number("SEKUNDEN", 0xFF, a) || !words.End()) return bad();
    const auto seconds = static_cast<uint8_t>(a);
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXPBL_LockUI(at, seconds))
                    return NoAnswer(at, "das Sperren der Bedienung");
                  return Show(out, json{{"network_address", Address(at)}, {"lock_time", seconds}},
                              "Bedienung des Handreglers " + Address(at) + " für " +
                                  std::to_string(seconds) + " s gesperrt.\n");
                }};
  }
  if (command == "eeprom-read") {
    // Set before parsing as the default for a missing ANZAHL: one block of 48 bytes.
    b = kEEPromBlock;
    if (!words.Number("OFFSET", kEEPromSpace - 1, a) ||
        !words.OptionalNumber("ANZAHL", kEEPromSpace, b) || !words.End()) {
      return bad();
    }
    // The parser is given just an upper limit, so zero has to be refused separately.
    if (b == 0) return fail("ANZAHL muss mindestens 1 sein.");
    // The sum may equal the size: 0xFFF0 with 16 bytes ends at the last byte and passes. The
    // default count is not shortened near the end, so 0xFFF0 without ANZAHL gives 0x10020 and is
    // refused.
    if (a + b > kEEPromSpace) {
      return fail("Das EEPROM reicht von 0x0000 bis 0xFFFF; ab " + Hex(a, 4) + " sind " +
                  std::to_string(b) + " Bytes nicht lesbar.");
    }
    const auto offset = static_cast<uint32_t>(a);
    // Needs more than 16 bits, as reading the whole EEPROM means a count of 0x10000.
    const auto count = static_cast<uint32_t>(b);
    return Plan{false, [=](device::TDevice& d) { return ReadEEProm(d, at, offset, count, out); }};
  }
  if (command == "eeprom-write") {
    std::string text;
    if (!words.Number("OFFSET", kEEPromSpace - 1, a) || !words.Text("HEXBYTES", text) ||
        !words.End())
      return bad();
    // The parser puts its message into error itself. Returning through bad would overwrite it with
    // words.error.
    auto data = ParseHexBytes(text, error);
    if (!data) return std::nullopt;
    if (a + data->size() > kEEPromSpace) {
      return fail("Das EEPROM reicht von 0x0000 bis 0xFFFF; " + std::to_string(data->size()) +
                  " Bytes ab " + Hex(a, 4) + " passen nicht hinein.");
    }
    const auto offset = static_cast<uint32_t>(a);
    // The bytes are moved into the function, which then owns them; data must not be used after
    // this.
    return Plan{true, [=, bytes = std::move(*data)](device::TDevice& d) {
                  return WriteEEProm(d, at, offset, bytes, out);
                }};
  }
  if (command == "reset") {
    if (!words.End()) return bad();
    // Read now and captured as a plain bool, so the function does not depend on args later.
    const bool eeprom = args.Has("--eeprom");
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXPBL_ResetCPU(at, eeprom)) return NoAnswer(at, "den Neustart");
                  return Show(out, json{{"network_address", Address(at)}, {"reset_eeprom", eeprom}},
                              "Der Handregler " + Address(at) + " startet neu" +
                                  (eeprom ? " und setzt sein EEPROM zurück.\n" : ".\n"));
                }};
  }
  if (command == "flash") {
    std::string path;
    if (!words.Text("DATEI", path) || !words.End()) return bad();
    const std::string* address = args.Value("--address");
    // The highest start address is the last byte of the largest flash allowed. Without the option
    // a remains 0.
    if (address != nullptr && !ParseAtMost(*address, kMaxHandheldFlash - 1, a)) {
      return fail(NumberError(*address, "--address", kMaxHandheldFlash - 1));
    }
    // The flag tells an explicit --address 0 from no address at all, as a is 0 in both cases. The
    // file is loaded now, so an unusable one fails before anything is erased, and the image moves
    // into the function. Whether it fits this handheld's flash is checked later, in FlashHandheld.
    auto image = LoadFlashFile(path, address != nullptr, a, error);
    if (!image) return std::nullopt;
    return Plan{true, [=, file = std::move(*image)](device::TDevice& d) {
                  return FlashHandheld(d, at, file, out);
                }};
  }
  // Each branch above returns, so this is reached just for a name that none of them matched.
  return fail("Unbekannter Unterbefehl '" + command + "' (tvxboot --help handheld zeigt alle).");
}

}  // namespace tvx::cli
