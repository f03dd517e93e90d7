/*
 * Exercises TStringContainer through its public calls: storing lines plain or scrambled, replacing
 * them from a file or a resource, and guarding property writes by the Loading and Designing flags.
 * The fixture gives each test its own directory and installs a FakeUi, which stands in for error
 * boxes and the file dialog and records what the container asks of it. Fillers are random, so
 * scrambled lines are compared through GetLine or Unscramble, or against a copy taken from the
 * same container.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/Container.h"
#include "container/Scramble.h"
#include "platform/Resources.h"

namespace tvx::container {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

constexpr const char* kChooseWithDoOpenFile =
    "Wählen Sie DoOpenFile mit einem Doppelklick aus um eine Datei zu laden!";
constexpr const char* kReadOnly = "Dies ist eine Nur-Lese Eigenschaft!";
constexpr const char* kNotFound = "Datei wurde nicht gefunden!";

// Answers the file dialog with choice, where an empty optional means that the user cancelled, and
// keeps the texts of errors and dialog titles so that a test can check both what was shown and
// that nothing was.
class FakeUi : public ContainerUi {
 public:
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::optional<std::string> SelectFile(const std::string& title) override {
    titles.push_back(title);
    return choice;
  }

  Lines errors;
  Lines titles;
  std::optional<std::string> choice;
};

Lines PlainLines(const TStringContainer& container) {
  Lines lines;
  for (int i = 0; i < container.LineCount(); ++i)
    lines.push_back(container.GetLine(i));
  return lines;
}

// FileName can only be set the way streaming sets it.
void StoreFileName(TStringContainer& container, const std::string& path) {
  // Leaves Loading off whatever it was before, so a test that needs the flag sets it after this
  // call.
  container.SetLoading(true);
  container.SetFileName(path);
  container.SetLoading(false);
}

class StringContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random number keeps repeated or parallel runs of the same test out of each other's
    // directory.
    dir = fs::path(::testing::TempDir()) / ("tvx-container-" + std::string(info->name()) + "-" +
                                            std::to_string(std::random_device()()));
    fs::create_directories(dir);
    SetContainerUi(&ui);
  }
  void TearDown() override {
    // The container code holds a pointer to ui that outlives the test, so it is cleared before the
    // fixture and its ui are destroyed.
    SetContainerUi(nullptr);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const fs::path path = dir / name;
    // Binary mode keeps CR and LF exactly as given on every platform. The stream is a temporary,
    // so the file is flushed and closed before the path is returned. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir;
  FakeUi ui;
};

TEST_F(StringContainerTest, LinesAreStoredPlainWithoutSecureAndScrambledWithIt) {
  const std::string line = ":10800000D2E0A024FC996764B1A6A0818A62F53F41";
  TStringContainer plain;
  plain.SetSecure(false);
  plain.AddLine(line);
  EXPECT_THAT(plain.StoredLines(), ElementsAre(line));
  EXPECT_EQ(plain.GetLine(0), line);

  TStringContainer secure;
  EXPECT_TRUE(secure.Secure());
  secure.AddLine(line);
  ASSERT_EQ(secure.StoredLines().size(), 1u);
  EXPECT_EQ(Unscramble(secure.StoredLines()[0]), line);
  EXPECT_EQ(secure.GetLine(0), line);
}

TEST_F(StringContainerTest, SwitchingSecureConvertsTheStoredLinesExceptWhileLoading) {
  const Lines lines = {":020000044000BA", "", ":00000001FF"};
  TStringContainer container;
  for (const std::string& line : lines)
    container.AddLine(line);
  const Lines scrambled = container.StoredLines();

  container.SetSecure(false);
  EXPECT_EQ(container.StoredLines(), lines);

  container.SetSecure(true);
  ASSERT_EQ(container.LineCount(), 3);
  EXPECT_EQ(PlainLines(container), lines);
  EXPECT_NE(container.StoredLines()[0], scrambled[0]) << "fillers drawn anew";
  const Lines again = container.StoredLines();
  // Setting the value it already has must not scramble again, neither doubling the lines nor
  // drawing new fillers.
  container.SetSecure(true);
  EXPECT_EQ(container.StoredLines(), again);

  // Lines streaming in are in their stored form already: only the flag follows.
  container.SetLoading(true);
  container.SetSecure(false);
  EXPECT_FALSE(container.Secure());
  EXPECT_EQ(container.StoredLines(), again);
}

TEST_F(StringContainerTest, GetLineOutsideTheLinesThrows) {
  TStringContainer container;
  EXPECT_THROW(container.GetLine(0), std::out_of_range);
  container.AddLine("a");
  // With one line stored, index 0 is the only valid one; the cases lie directly beside it and at
  // both ends of int.
  for (const int line : {-1, 1, INT_MAX, INT_MIN})
    EXPECT_THROW(container.GetLine(line), std::out_of_range) << line;
}

// How text is cut into lines: from a file (Reload) and from a resource (ReloadRes) alike.
struct LineCase {
  const char* name;
  std::string text;
  Lines lines;
};
// An LF ends a line and takes a CR directly before it along; any other CR stays in the text. An
// end at the very end of the text opens no further line, so "a\r\nb\r\n" gives two lines, "\n"
// gives one empty line and "" gives none.
const LineCase kLineCases[] = {
    {"crlf", "a\r\nb\r\n", {"a", "b"}},
    {"lf, last line without end", "a\nb", {"a", "b"}},
    {"empty line inside", "a\r\n\r\nb\n", {"a", "", "b"}},
    {"lone CR is no line end", "a\rb\r\n", {"a\rb"}},
    {"one empty line", "\n", {""}},
    {"nothing", "", {}},
};

TEST_F(StringContainerTest, ReloadReadsCrLfAndLfLines) {
  int n = 0;
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile("lines" + std::to_string(n++) + ".hex", c.text);
    TStringContainer container;
    container.AddLine("old");
    ASSERT_TRUE(container.Reload(path, 0x0108));
    EXPECT_EQ(PlainLines(container), c.lines);
    EXPECT_EQ(container.FileName(), path);
    EXPECT_EQ(container.SoftwareVersion(), 0x0108);
  }
}

TEST_F(StringContainerTest, ReloadResCutsLinesLikeReload) {
  // Static and filled once, so that repeating the test within one process does not register the
  // resources again. The entries point at the texts in kLineCases, which live as long as the
  // program. names is completed in a loop of its own, because a growing vector moves its strings
  // and would invalidate references to them.
  static std::vector<std::string> names;
  static std::vector<platform::Resource> resources;
  if (names.empty()) {
    for (size_t i = 0; i < std::size(kLineCases); ++i) {
      names.push_back("TEST_LINES_" + std::to_string(i));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& text = kLineCases[i].text;
      resources.push_back({names[i], {reinterpret_cast<const uint8_t*>(text.data()), text.size()}});
    }
    platform::RegisterResources(resources);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(kLineCases[i].name);
    for (const bool secure : {true, false}) {
      TStringContainer container;
      container.SetSecure(secure);
      container.AddLine("old");
      // Registered in capitals and asked for in small letters: the lookup ignores case.
      ASSERT_TRUE(container.ReloadRes("test_lines_" + std::to_string(i), 0x010A));
      EXPECT_EQ(PlainLines(container), kLineCases[i].lines);
      if (!secure) {
        EXPECT_EQ(container.StoredLines(), kLineCases[i].lines);
      }
      EXPECT_EQ(container.SoftwareVersion(), 0x010A);
      EXPECT_EQ(container.FileName(), "");
    }
  }
}

TEST_F(StringContainerTest, ReloadFollowsSymbolicLinks) {
  const std::string target = WriteFile("target.hex", ":00000001FF\r\n");
  const std::string link = (dir / "link.hex").string();
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  // Windows lets only privileged users make them, and wine not at all.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  TStringContainer container;
  ASSERT_TRUE(container.Reload(link, 1));
  // FileName keeps the path that was given, not the target the link resolves to.
  EXPECT_EQ(container.FileName(), link);
  EXPECT_THAT(PlainLines(container), ElementsAre(":00000001FF"));
}

TEST_F(StringContainerTest, NothingChangesWhenTheFileOrResourceIsMissing) {
  const std::string dangling = (dir / "dangling.hex").string();
  std::error_code ec;
  fs::create_symlink(dir / "nowhere.hex", dangling, ec);
  // A directory and an empty path count as missing just like a file that does not exist; the
  // dangling link joins them where links can be made.
  std::vector<std::string> missing = {(dir / "missing.hex").string(), dir.string(), ""};
  if (!ec) missing.push_back(dangling);

  TStringContainer container;
  StoreFileName(container, "C:\\Projekte\\Firmware.hex");
  container.SetSoftwareVersion(0x0108);
  container.AddLine("old");
  // The stored form is kept for comparison, because a needless conversion would change the fillers
  // while GetLine still returned the same text.
  const Lines stored = container.StoredLines();
  const auto unchanged = [&] {
    EXPECT_EQ(container.StoredLines(), stored);
    EXPECT_EQ(container.FileName(), "C:\\Projekte\\Firmware.hex");
    EXPECT_EQ(container.SoftwareVersion(), 0x0108);
  };

  for (const std::string& path : missing) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(container.Reload(path, 0x010A));
    unchanged();
  }
  // UpdateFromFile reads from the FileName stored above, which is expected not to exist on the
  // test machine. A missing file is reported by false, a missing resource by an exception.
  EXPECT_FALSE(container.UpdateFromFile());
  unchanged();
  EXPECT_THROW(container.ReloadRes("NO_SUCH_RESOURCE", 0x010A), platform::EResNotFound);
  unchanged();
}

TEST_F(StringContainerTest, AReadErrorThrowsWithTheFileName) {
  // Found, but reading from offset 0 of one's own memory fails.
  const std::string path = "/proc/self/mem";
  TStringContainer container;
  // Unlike a missing file, which returns false, a file that opens but cannot be read must throw.
  // The catch is written out because the message is checked as well.
  try {
    container.Reload(path, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
  }
}

TEST_F(StringContainerTest, UpdateFromFileRereadsTheFileAndKeepsItsProperties) {
  const std::string path = WriteFile("fw.hex", "a\r\nb\r\n");
  TStringContainer container;
  ASSERT_TRUE(container.Reload(path, 0x0108));
  WriteFile("fw.hex", "c\r\n");
  // Set to something other than the version passed to Reload, so the check below can tell a kept
  // version from a restored one.
  container.SetSoftwareVersion(0x0109);
  ASSERT_TRUE(container.UpdateFromFile());
  EXPECT_THAT(PlainLines(container), ElementsAre("c"));
  EXPECT_EQ(container.FileName(), path);
  EXPECT_EQ(container.SoftwareVersion(), 0x0109);
}

// The four combinations of the Loading and Designing flags.
enum class State { kRunning, kLoading, kDesigning, kDesigningLoading };

const char* Describe(State state) {
  switch (state) {
    case State::kRunning:
      return "running";
    case State::kLoading:
      return "loading";
    case State::kDesigning:
      return "designing";
    case State::kDesigningLoading:
      return "designing+loading";
  }
  return "?";
}

TEST_F(StringContainerTest, GuardedWritesDependOnLoadingAndDesignMode) {
  const std::string fileA = WriteFile("a.hex", "a1\r\na2\r\n");
  const std::string fileB = WriteFile("b.hex", "b1\r\n");
  const std::string missing = (dir / "missing.hex").string();
  const std::string other = "C:\\other.hex";
  using Act = std::function<void(TStringContainer&)>;
  const Act setFileName = [&](TStringContainer& c) { c.SetFileName(other); };
  const Act setLineCount = [](TStringContainer& c) { c.SetLineCount(99); };
  const Act openFile = [](TStringContainer& c) { c.SetDoOpenFile(OpenFileNow); };
  const Act updateFile = [](TStringContainer& c) { c.SetDoUpdateFile(UpdateFileNow); };
  const Lines old = {"old"};
  const Lines a = {"a1", "a2"};
  const Lines none;

  // While running, all four writes are silently ignored. Loading lets FileName through, since
  // streaming sets it that way, and still ignores the rest. Designing alone turns the writes into
  // user actions: FileName and LineCount are refused with a message, DoOpenFile asks for a file
  // and loads it, DoUpdateFile rereads FileName. With both flags on, Loading wins. Example:
  // DoOpenFile while designing, with b.hex chosen, changes FileName from a.hex to b.hex and the
  // lines from old to b1; a cancelled dialog changes neither.
  const struct {
    const char* what;
    State state;
    Act act;
    std::optional<std::string> choice;  // what the file dialog answers
    std::string preset;                 // FileName before
    std::string fileName;               // FileName after
    Lines lines;
    Lines errors;
    int dialogs;
  } cases[] = {
      {"FileName", State::kRunning, setFileName, {}, fileA, fileA, old, none, 0},
      {"FileName", State::kLoading, setFileName, {}, fileA, other, old, none, 0},
      {"FileName",
       State::kDesigning,
       setFileName,
       {},
       fileA,
       fileA,
       old,
       {kChooseWithDoOpenFile},
       0},
      {"FileName", State::kDesigningLoading, setFileName, {}, fileA, other, old, none, 0},
      {"LineCount", State::kRunning, setLineCount, {}, fileA, fileA, old, none, 0},
      {"LineCount", State::kLoading, setLineCount, {}, fileA, fileA, old, none, 0},
      {"LineCount", State::kDesigning, setLineCount, {}, fileA, fileA, old, {kReadOnly}, 0},
      {"LineCount", State::kDesigningLoading, setLineCount, {}, fileA, fileA, old, none, 0},
      {"DoOpenFile", State::kRunning, openFile, fileB, fileA, fileA, old, none, 0},
      {"DoOpenFile", State::kLoading, openFile, fileB, fileA, fileA, old, none, 0},
      {"DoOpenFile", State::kDesigning, openFile, fileB, fileA, fileB, {"b1"}, none, 1},
      {"DoOpenFile cancelled", State::kDesigning, openFile, {}, fileA, fileA, old, none, 1},
      {"DoOpenFile", State::kDesigningLoading, openFile, fileB, fileA, fileA, old, none, 0},
      {"DoUpdateFile", State::kRunning, updateFile, {}, fileA, fileA, old, none, 0},
      {"DoUpdateFile", State::kLoading, updateFile, {}, fileA, fileA, old, none, 0},
      {"DoUpdateFile", State::kDesigning, updateFile, {}, fileA, fileA, a, none, 0},
      {"DoUpdateFile missing",
       State::kDesigning,
       updateFile,
       {},
       missing,
       missing,
       old,
       {kNotFound},
       0},
      {"DoUpdateFile", State::kDesigningLoading, updateFile, {}, fileA, fileA, old, none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + Describe(c.state));
    // The fixture's ui serves all cases, so what the previous case recorded has to go first.
    ui.errors.clear();
    ui.titles.clear();
    ui.choice = c.choice;
    TStringContainer container;
    // The preset comes before the flags, because StoreFileName ends by switching Loading off and
    // would undo a loading state set earlier.
    StoreFileName(container, c.preset);
    container.AddLine("old");
    container.SetLoading(c.state == State::kLoading || c.state == State::kDesigningLoading);
    container.SetDesigning(c.state == State::kDesigning || c.state == State::kDesigningLoading);

    c.act(container);

    EXPECT_EQ(container.FileName(), c.fileName);
    EXPECT_EQ(PlainLines(container), c.lines);
    EXPECT_EQ(ui.errors, c.errors);
    EXPECT_EQ(ui.titles.size(), static_cast<size_t>(c.dialogs));
    if (c.dialogs > 0) {
      EXPECT_EQ(ui.titles[0], "Datei öffnen");
    }
  }
}

TEST_F(StringContainerTest, WithoutAUserInterfaceDesignModeWritesDoNothing) {
  // With no interface there is nobody to show a message to or ask for a file, so each write
  // returns with the container unchanged.
  SetContainerUi(nullptr);
  const std::string file = WriteFile("fw.hex", "x\r\n");
  TStringContainer container;
  StoreFileName(container, file);
  container.SetDesigning(true);
  container.SetFileName("elsewhere.hex");
  container.SetLineCount(3);
  container.SetDoOpenFile(OpenFileNow);
  EXPECT_EQ(container.FileName(), file);
  EXPECT_EQ(container.LineCount(), 0);
}

TEST_F(StringContainerTest, LoadedReloadsFromFileNameOnlyInDesignModeWithUpdateOnOpen) {
  const std::string file = WriteFile("fw.hex", "new\r\n");
  const struct {
    bool designing;
    bool updateOnOpen;
    std::string fileName;
    Lines lines;
  } cases[] = {
      {true, true, file, {"new"}},
      {true, false, file, {"old"}},
      {false, true, file, {"old"}},
      {true, true, (dir / "missing.hex").string(), {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.designing << c.updateOnOpen << c.fileName);
    TStringContainer container;
    container.AddLine("old");
    container.SetDesigning(c.designing);
    container.SetLoading(true);
    container.SetFileName(c.fileName);
    container.SetUpdateOnOpen(c.updateOnOpen);
    // Loaded ends the loading phase, and only then are Designing and UpdateOnOpen weighed
    // together, when all properties have arrived. The reload needs both. With a missing file it
    // keeps the old lines and shows no message, unlike DoUpdateFile, which reports it.
    container.Loaded();
    EXPECT_FALSE(container.Loading());
    EXPECT_EQ(PlainLines(container), c.lines);
    EXPECT_TRUE(ui.errors.empty());
  }
}

}  // namespace
}  // namespace tvx::container
