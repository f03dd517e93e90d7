// handheld cable ...: the handheld on the station's cable bus.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ConsoleReport.h"
#include "cli/HandheldFiles.h"
#include "cli/HandheldShared.h"

namespace tvx::cli {

namespace {

using nlohmann::json;

// The cable handheld's boot mode writes blocks of 128 bytes, numbered by a one-byte segment.
constexpr size_t kCableBlock = 128;
// One byte holds segments 0 to 255, so a file written from segment 0 can have at most 256 * 128 =
// 32768 bytes.
constexpr uint32_t kMaxSegment = 255;

// request is placed after "auf", so it has to be an accusative phrase with its article, such as
// "die Versionsabfrage".
int NoCableAnswer(const std::string& request) {
  return Fail(kFailed, "Keine gültige Antwort des Handreglers am Kabelbus auf " + request + ".");
}

// data has to be a whole number of blocks and its last segment at most kMaxSegment; CablePlan sees
// to both. The division below would drop a remainder, and a higher segment would wrap in the
// one-byte cast. Each return goes through report.Result, which supplies the exit code.
int FlashCable(device::TDevice& station, const std::vector<uint8_t>& data, uint32_t segment,
               const Output& out) {
  app::ConsoleReport report(
      stdout, out.json ? app::ConsoleReport::Style::kJson : app::ConsoleReport::Style::kText);
  const size_t blocks = data.size() / kCableBlock;
  // The last segment is segment + blocks - 1: two blocks from segment 10 read "10 bis 11". A
  // single block names just its own segment.
  report.Status("Zu schreiben: " + Counted(blocks, "Block", "Blöcke") + " zu " +
                std::to_string(kCableBlock) + " Bytes, Segment " + std::to_string(segment) +
                (blocks > 1 ? " bis " + std::to_string(segment + blocks - 1) : ""));
  if (!station.HXU_EnterBootMode()) {
    return report.Result(false, "Der Handregler am Kabelbus geht nicht in seinen Bootmodus.");
  }
  report.ShowBar(static_cast<double>(data.size()));
  for (size_t i = 0; i < blocks; ++i) {
    const auto at = static_cast<uint8_t>(segment + i);
    const int result = station.HXU_WriteBlock(at, data.data() + i * kCableBlock);
    // A block counts as written when the call returns its full 128. Other results end the run
    // here, before any later segment is sent; -2 merely selects "nicht empfangen" for the message.
    if (result != static_cast<int>(kCableBlock)) {
      // Left in its boot mode, so that the next attempt finds it ready; leaving it could start
      // a half-written program.
      return report.Result(false, "Der Handregler am Kabelbus hat das Segment " +
                                      std::to_string(at) +
                                      (result == -2 ? " nicht empfangen" : " nicht angenommen") +
                                      "; er bleibt in seinem Bootmodus.");
    }
    // i + 1 lets the last block reach 100: three blocks give 33, 66 and 100.
    report.Bar(static_cast<int>(100 * (i + 1) / blocks));
  }
  // The result ends the bar's line itself.
  if (!station.HXU_ExitBootMode()) {
    return report.Result(false, "Der Handregler am Kabelbus hat seinen Bootmodus nicht verlassen.");
  }
  return report.Result(true, "Der Handregler am Kabelbus ist beschrieben (" +
                                 Counted(blocks, "Block", "Blöcke") + " ab Segment " +
                                 std::to_string(segment) + ").");
}

}  // namespace

// Checks the words first and returns a Plan whose function talks to the station later, so a wrong
// call ends with error set before anything is sent. The Plan's flag is false for version, which
// reads, and true for testmode, reset and flash, which change the handheld.
std::optional<Plan> CablePlan(const std::string& command, Words& words, const CommandArgs& args,
                              const Output& out, std::string& error) {
  const auto bad = [&] {
    error = words.error;
    return std::nullopt;
  };
  bool on = false;
  if (command == "version") {
    if (!words.End()) return bad();
    // Captured by value, out included: the function runs after CablePlan has returned, when its
    // locals and reference parameters can no longer be relied on.
    return Plan{false, [=](device::TDevice& d) {
                  uint8_t xbus = 0;
                  uint8_t sub = 0;
                  uint16_t software = 0;
                  if (!d.HXU_GetVersionInfo(xbus, sub, software))
                    return NoCableAnswer("die Versionsabfrage");
                  const std::vector<Field> fields{{"XBusVersion", xbus, Shape::kDecimal},
                                                  {"XBusSubVersion", sub, Shape::kDecimal},
                                                  {"SoftwareVersion", software, Shape::kHex4}};
                  return Show(out, FieldObject(fields),
                              "Handregler am Kabelbus\n" + FieldLines(fields));
                }};
  }
  if (command == "testmode") {
    if (!words.OnOff(on) || !words.End()) return bad();
    return Plan{true, [=](device::TDevice& d) {
                  if (!(on ? d.HXU_EnterTestMode() : d.HXU_ExitTestMode()))
                    return NoCableAnswer("das Schalten des Testmodus");
                  return Show(out, json{{"test_mode", on}},
                              std::string("Testmodus des Handreglers am Kabelbus ") +
                                  (on ? "eingeschaltet.\n" : "ausgeschaltet.\n"));
                }};
  }
  if (command == "reset") {
    if (!words.End()) return bad();
    const bool wait = args.Has("--wait");
    return Plan{true, [=](device::TDevice& d) {
                  if (!d.HXU_ResetCPU(wait)) {
                    return Fail(kFailed,
                                "Der Handregler am Kabelbus hat sich nach dem Neustart nicht "
                                "zurückgemeldet.");
                  }
                  return Show(out, json{{"reset", true}, {"waited", wait}},
                              wait ? "Der Handregler am Kabelbus ist neu gestartet.\n"
                                   : "Der Handregler am Kabelbus startet neu.\n");
                }};
  }
  if (command == "flash") {
    std::string path;
    if (!words.Text("DATEI", path) || !words.End()) return bad();
    uint64_t segment = 0;
    if (const std::string* text = args.Value("--segment")) {
      if (!ParseAtMost(*text, kMaxSegment, segment)) {
        error = NumberError(*text, "--segment", kMaxSegment);
        return std::nullopt;
      }
    }
    // Intel HEX is text; written as it stands, its characters would land in the handheld instead
    // of the bytes they describe.
    if (EndsWith(path, ".hex")) {
      error =
          "cable flash schreibt die Bytes einer Binärdatei; " + path + " ist eine Intel-HEX-Datei.";
      return std::nullopt;
    }
    // Counts the first segment too: segment 0 leaves 32768 bytes, segment 255 leaves 128.
    // ParseAtMost has bounded segment, so the subtraction can't wrap.
    const uint64_t room = (kMaxSegment - segment + 1) * kCableBlock;
    auto data = ReadBinary(path, room,
                           "passt ab Segment " + std::to_string(segment) +
                               " nicht in die Segmente bis " + std::to_string(kMaxSegment) +
                               " (höchstens " + std::to_string(room) + " Bytes).",
                           error);
    if (!data) return std::nullopt;
    // Rounds up to whole blocks: 130 bytes become (130 + 127) / 128 = 2 blocks, 256 bytes, the
    // last 126 of them 0xFF. room is itself a multiple of 128, so padding can't push data that
    // fits beyond it.
    data->resize((data->size() + kCableBlock - 1) / kCableBlock * kCableBlock, 0xFF);
    const auto first = static_cast<uint32_t>(segment);
    // The bytes move into the function, which then owns them until it runs.
    return Plan{true, [=, bytes = std::move(*data)](device::TDevice& d) {
                  return FlashCable(d, bytes, first, out);
                }};
  }
  error = "Unbekannter Unterbefehl 'cable " + command + "' (tvxboot --help handheld zeigt alle).";
  return std::nullopt;
}

}  // namespace tvx::cli
