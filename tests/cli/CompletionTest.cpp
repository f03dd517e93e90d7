// tvxboot's bash completion as bash runs it: the script the build made from the command table,
// sourced, and asked for the words of a command line as readline splits it.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "ToolTest.h"

namespace tvx::cli::testing {
namespace {

// Readline splits the line at blanks and makes '=' and ':' words of their own; the completion
// function gets those words and the line up to the cursor, at its end.
constexpr char kDriver[] = R"BASH(source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$(sed 's/[=:]/ & /g' <<<"$COMP_LINE")"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_tvxboot tvxboot "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)BASH";

class Completion : public ToolTest {
 protected:
  Completion() {
    std::ofstream(Path("drive.sh")) << kDriver;
    fs::create_directories(Path("files/sub"));
    std::ofstream(Path("files/firmware.hex")) << ":00000001FF\n";
    std::ofstream(Path("files/notes.txt")) << "\n";
  }

  // What bash offers for the word at the end of the line.
  std::set<std::string> Complete(const std::string& line) const {
    const Outcome outcome = RunProgram(
        "bash", Path("drive.sh").string() + " " + TVX_COMPLETION_PATH + " '" + line + "'");
    EXPECT_EQ(outcome.code, 0) << line << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << line;
    std::set<std::string> words;
    std::istringstream lines(outcome.out);
    for (std::string word; std::getline(lines, word);) {
      if (!word.empty()) words.insert(word);
    }
    return words;
  }
};

TEST_F(Completion, OffersWhatTheCommandTableSaysStandsThere) {
  const std::string files = Path("files").string();
  const struct {
    std::string line;
    std::set<std::string> offered;
  } cases[] = {
      {"tvxboot ser", {"service"}},
      {"tvxboot --json ver", {"verify"}},
      {"tvxboot service se", {"security", "serial", "settings"}},
      {"tvxboot handheld ", {"list", "cable"}},
      {"tvxboot handheld 0x0101 te", {"testmode"}},
      {"tvxboot handheld cable f", {"flash"}},
      {"tvxboot help service s", {"security", "serial", "settings", "state"}},
      // The fields of the record, and the values of one that has names for them.
      {"tvxboot service settings Def", {"DefaultSpeedSteps="}},
      {"tvxboot service settings EnableRailCom=ja DefaultSpeedSteps=ss1", {"ss14", "ss128"}},
      {"tvxboot service dcc BitVerifyToOne=", {"=ja", "=nein"}},
      // The options a command takes, and the values of an option.
      {"tvxboot list --s", {"--station", "--sim", "--sim-timing", "--sim-state", "--sim-fault"}},
      {"tvxboot update --s",
       {"--sim", "--sim-timing", "--sim-state", "--sim-fault", "--sequential"}},
      {"tvxboot help --", {"--help", "--version"}},
      {"tvxboot handheld 0x0101 testmode on --m", {"--mask"}},
      {"tvxboot --sim-timing=", {"=instant", "=usb"}},
      {"tvxboot --replay-timing ", {"fast", "recorded"}},
      {"tvxboot handheld cable testmode ", {"on", "off"}},
      // Files where the command reads one, of its ending where it names one; folders for ORDNER.
      {"tvxboot --station 0000012A flash " + files + "/",
       {files + "/firmware.hex", files + "/sub"}},
      {"tvxboot handheld 0x0101 flash " + files + "/n", {files + "/notes.txt"}},
      {"tvxboot update --backup " + files + "/", {files + "/sub"}},
      {"tvxboot --sim-state=" + files + "/s", {files + "/sub"}},
      // Nothing where a number or a word of the user's own goes.
      {"tvxboot handheld 0x0101 lockui ", {}},
      {"tvxboot --station ", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Complete(c.line), c.offered) << c.line;
}

}  // namespace
}  // namespace tvx::cli::testing
