// A recording packed into a report's text lines, unpacked again, and played from the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "trace/PackedTrace.h"
#include "trace/Replay.h"
#include "trace/TraceFile.h"

namespace tvx::trace {
namespace {

namespace fs = std::filesystem;

// Upper limit for the unpacked size, 8 MiB (8388608 bytes); the cases that test something else
// pass it so that size is not what stops them.
constexpr uint64_t kRoom = 8u << 20;

// Gives an empty string when the file cannot be opened, so a test that relies on real content has
// to check the size itself.
std::string RecordedUpdate() {
  std::ifstream file(fs::path(TVX_TRACES_DIR) / "update.trace");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(PackedTrace, ARecordingComesBackByteForByteFromTextLines) {
  const std::string recording = RecordedUpdate();
  // Without this, a missing or tiny recording would pass the round trip while proving next to
  // nothing.
  ASSERT_GT(recording.size(), 100000u);
  const std::string packed = PackTrace(recording);
  std::istringstream lines(packed);
  // getline takes the line end off, so the 76 characters count without it.
  for (std::string line; std::getline(lines, line);)
    ASSERT_LE(line.size(), 76u);
  std::string error;
  EXPECT_EQ(UnpackTrace(packed, kRoom, error), recording) << error;
  // In a report: the lines above the mark stay as they are.
  const std::string report =
      "# Bericht\n# für Menschen\n" + std::string(kPackedMark) + "\n" + packed;
  // The mark's own line is gone from the result: the recording follows directly on the lines that
  // stood above it.
  EXPECT_EQ(RecordingText(report, kRoom, error), "# Bericht\n# für Menschen\n" + recording)
      << error;
  // A file without the mark is a recording as it stands.
  EXPECT_EQ(RecordingText(recording, kRoom, error), recording);
}

TEST(PackedTrace, BrokenLinesAreRefusedNotPlayedInPart) {
  const std::string packed = PackTrace(RecordedUpdate());
  std::string flipped = packed;
  // Writes 'A', or 'B' where an 'A' already stands, so the text surely changes yet still holds a
  // Base64 letter there; the refusal must then come from the damaged content, not from the
  // alphabet.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // The cut case searches for a line end from the middle on and keeps it, so only whole lines
  // remain and the loss cannot show as a broken line. The size case allows 1u << 19 = 524288
  // bytes, the number its message must name, so the recording has to unpack to more than that.
  const struct {
    const char* name;
    std::string lines;
    uint64_t room;
    const char* message;
  } cases[] = {
      {"no Base64", "@@@@\n", kRoom, "kein Base64"},
      {"padding inside", "QUJD=QUJD\n", kRoom, "kein Base64"},
      {"cut off at a line", packed.substr(0, packed.find('\n', packed.size() / 2) + 1), kRoom,
       "abgeschnitten"},
      {"a changed letter", flipped, kRoom, "beschädigt"},
      {"larger than allowed", packed, 1u << 19, "größer als 524288 Bytes"},
      {"nothing after the mark", "", kRoom, "beschädigt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(UnpackTrace(c.lines, c.room, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(PackedTrace, AReportPlaysBackAndSaysWhatMadeIt) {
  // The process id keeps test programs that run at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("packed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // What a trace file begins with when it knows what made it.
  std::string error;
  {
    // The line break in the maker's text must come out as a space, since the header has to stay
    // one comment line. The block ends the trace before the file is read.
    auto trace = TraceFile::Create((dir / "t.trace").string(), error,
                                   "tvxboot 1.0.10 unter Linux am 2027-01-04\n--sim update");
    ASSERT_TRUE(trace) << error;
  }
  std::string first;
  std::getline(std::ifstream(dir / "t.trace"), first);
  EXPECT_EQ(first, "# Aufgezeichnet mit tvxboot 1.0.10 unter Linux am 2027-01-04 --sim update");

  // The header line starts with two characters that Header() leaves out, hence substr(2) in the
  // expected value.
  const std::string header = HeaderLine("tvxboot 1.0.10 unter Linux: tvxboot --sim update");
  const struct {
    const char* name;
    std::string file;
    std::string header;
  } cases[] = {
      {"a report",
       "# Bericht\n" + std::string(kPackedMark) + "\n" +
           PackTrace(header + "\n" + RecordedUpdate()),
       header.substr(2)},
      {"a recording without its first line", RecordedUpdate(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before Load reads it.
    std::ofstream(dir / "r.txt") << c.file;
    auto replay = ReplayBackend::Load((dir / "r.txt").string(), {}, error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->Header(), c.header);
    EXPECT_EQ(replay->Enumerate(platform::kHidInterfaceGuid).size(), 1u);
  }
  std::ofstream(dir / "r.txt") << "# Bericht\n" << kPackedMark << "\nnot base64 at all!\n";
  EXPECT_FALSE(ReplayBackend::Load((dir / "r.txt").string(), {}, error));
  // The message must carry both parts: that the file is no valid recording, and the reason from
  // unpacking.
  EXPECT_NE(error.find("keine gültige Aufzeichnung: die gepackte Aufzeichnung ist kein Base64"),
            std::string::npos)
      << error;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvx::trace
