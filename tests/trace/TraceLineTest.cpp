/*
 * Checks the text form of trace lines in both directions and the rule that ties a frame to the
 * report it came from. Lines built by Make go through FormatLine and back through ParseLine,
 * hand-written lines go into ParseLine alone, and frames cut by FrameOf go into FrameFitsReport.
 * When ParseLine gives no line, its error text tells two cases apart: it stays empty for a line
 * with nothing to read and holds number and reason for a malformed one.
 */
#include <gtest/gtest.h>

#include "trace/TraceLine.h"

namespace tvx::trace {
namespace {

TraceLine Make(LineKind kind, std::string path = "hid#vid_16d0&pid_0b47#sim-1") {
  TraceLine line;
  // 12.5 has an exact binary form and is written as 12.500000, so the round trip can compare
  // seconds for plain equality.
  line.seconds = 12.5;
  line.path = std::move(path);
  line.kind = kind;
  return line;
}

// Every kind of line reads back as it was written, paths and texts with awkward characters too.
TEST(TraceLine, EveryKindReadsBackAsWritten) {
  std::vector<TraceLine> lines;
  lines.push_back(Make(LineKind::kRequest));
  lines.back().frame = {0x02, 0x01};
  // The space would end the path field and the percent sign begins an escape, so neither may be
  // written as it stands.
  lines.push_back(Make(LineKind::kAnswer, "/dev/hid raw%1"));
  // 64 bytes is the longest frame that reads back; the malformed cases below refuse 65.
  lines.back().frame = std::vector<uint8_t>(64, 0xAB);
  // This path looks like one of the signs that follow a path, and must still be read as the path.
  lines.push_back(Make(LineKind::kPresent, "+"));
  lines.push_back(Make(LineKind::kGone));
  lines.push_back(Make(LineKind::kCaps));
  lines.back().caps = {65, 9, 0};
  lines.push_back(Make(LineKind::kString));
  lines.back().which = platform::HidString::kSerialNumber;
  // A bare quote would end the text and a backslash begins an escape, so both have to be escaped
  // on writing.
  lines.back().text = "Zentrale \"Süd\" \\ 1\t\x7f";
  lines.push_back(Make(LineKind::kString));
  lines.back().which = platform::HidString::kManufacturer;
  lines.back().text = "";

  for (const TraceLine& line : lines) {
    const std::string text = FormatLine(line);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::string error;
    const auto parsed = ParseLine(text, 7, error);
    ASSERT_TRUE(parsed) << error;
    // The number is not part of the text; it is the one handed to ParseLine.
    EXPECT_EQ(parsed->number, 7u);
    EXPECT_EQ(parsed->seconds, line.seconds);
    EXPECT_EQ(parsed->path, line.path);
    EXPECT_EQ(parsed->kind, line.kind);
    EXPECT_EQ(parsed->frame, line.frame);
    EXPECT_EQ(parsed->caps, line.caps);
    EXPECT_EQ(parsed->text, line.text);
    EXPECT_EQ(parsed->which, line.which);
  }
  // The loop would still pass if writer and reader changed together; these fixed texts hold the
  // written form itself.
  EXPECT_EQ(FormatLine(lines[0]), "12.500000 hid#vid_16d0&pid_0b47#sim-1 > 02 01");
  EXPECT_EQ(FormatLine(lines[4]),
            "12.500000 hid#vid_16d0&pid_0b47#sim-1 : caps input=65 output=9 feature=0");
}

// Traces from before stations were named: time, direction, frame; written on Windows with CR LF.
TEST(TraceLine, LinesWithoutAPathStillRead) {
  std::string error;
  const auto request = ParseLine("0.022599 > 02 01\r", 1, error);
  ASSERT_TRUE(request) << error;
  // The field after the time is already the direction sign, so nothing is taken for a path.
  EXPECT_TRUE(request->path.empty());
  EXPECT_EQ(request->kind, LineKind::kRequest);
  EXPECT_EQ(request->frame, (std::vector<uint8_t>{0x02, 0x01}));
  const auto answer = ParseLine("0.023500 < 03 02 C5", 2, error);
  ASSERT_TRUE(answer) << error;
  EXPECT_EQ(answer->kind, LineKind::kAnswer);
  EXPECT_EQ(answer->frame, (std::vector<uint8_t>{0x03, 0x02, 0xC5}));
  // Blank lines and comments give no line but also no error, which lets a caller skip them without
  // reporting a fault.
  for (const char* nothing : {"", "   ", "# program: tvxboot", "\r"}) {
    EXPECT_FALSE(ParseLine(nothing, 3, error));
    EXPECT_EQ(error, "") << nothing;
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i)
    repeated += text;
  return repeated;
}

TEST(TraceLine, AMalformedLineIsRefusedWithItsNumber) {
  const std::string p = "hid#vid_16d0&pid_0b47#sim-1 ";
  // The reason is only a piece of the expected message. The text is a std::string so that the case
  // with a NUL byte keeps what follows it; a plain literal would be cut there.
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"abc > 02 01", "keine Zeit"},
      {"-1.0 > 02 01", "keine Zeit"},
      {"1e3 > 02 01", "keine Zeit"},
      {"0.1 " + p + "> 02 zz", "kein Bericht"},
      {"0.1 " + p + ">", "kein Bericht"},
      {"0.1 " + p + "> 002 01", "kein Bericht"},
      {"0.1 " + p + ">" + Repeat(" 00", 65), "kein Bericht"},
      {"0.1 " + p + "* 02", "weder"},
      {"0.1 " + p, "weder"},
      {"0.1 +", "ohne Gerätepfad"},
      {"0.1 " + p + "+ again", "mehr als erwartet"},
      {"0.1 " + p + ": caps input=65 output=65", "caps erwartet"},
      {"0.1 " + p + ": caps input=70000 output=65 feature=0", "caps erwartet"},
      {"0.1 " + p + ": product Zentrale", "Anführungszeichen"},
      {"0.1 " + p + ": product \"a\"b\"", "Anführungszeichen"},
      {"0.1 " + p + ": product \"a\\q\"", "Anführungszeichen"},
      {"0.1 " + p + ": colour \"red\"", "unbekannte Angabe"},
      {"0.1 bad%zzpath > 02 01", "Gerätepfad"},
      {"0.1 hid#vid_16d0&pid_0b47#sim%00-1 > 02 01", "Gerätepfad"},
      {std::string("0.1 hid#vid_16d0&pid_0b47#sim") + '\0' + "-1 > 02 01", "Gerätepfad"},
      {"0.1 " + p + "> " + std::string(kMaxLineLength, '0'), "zu lang"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLine(c.text, 42, error)) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(error.rfind("Zeile 42: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << "\n" << error;
  }
}

// A frame line stands for a report of its station: every frame that FrameOf takes from a report
// fits a report of that length, and a frame that none of them gives does not.
TEST(TraceLine, AFrameFitsAReportOfALengthOnlyAsThatReportGivesIt) {
  for (const size_t reportLength : {size_t{0}, size_t{2}, size_t{9}, size_t{65}, size_t{100}}) {
    for (int length = 0; length < 256; ++length) {
      // Caps of 0 say nothing of the reports: any up to the 64 bytes.
      std::vector<uint8_t> report(reportLength == 0 ? 65 : reportLength, 0x5A);
      // The length byte follows the identifier and counts itself: 02 01 is a whole frame. The loop
      // also gives lengths that the report has no room for, such as 200 in 9 bytes.
      report[1] = static_cast<uint8_t>(length);
      EXPECT_TRUE(FrameFitsReport(FrameOf(report), reportLength))
          << "report of " << reportLength << " bytes, length byte " << length;
    }
  }
  // A report of 3 bytes has room for 2 after its identifier, so the frame of 4 cannot come from it
  // even though its length byte is right.
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
    size_t reportLength;
  } wrong[] = {
      {"a byte more than its length byte says", {0x02, 0x01, 0xAA}, 65},
      {"fewer than it says, though the report had room", {0x05, 0x01}, 65},
      {"a length byte of 0 with more after it", {0x00, 0x01}, 65},
      {"longer than the report holds", {0x04, 0x01, 0x02, 0x03}, 3},
      {"no byte", {}, 65},
  };
  for (const auto& c : wrong)
    EXPECT_FALSE(FrameFitsReport(c.frame, c.reportLength)) << c.what;
}

}  // namespace
}  // namespace tvx::trace
