/*
 * Checks how a string container is written as an object block of text and read back, with
 * FormReader taking the text apart underneath. Several tests start from the text that Form
 * produces; the error tests damage it with Replace and look for the line number and the
 * expectation in the German message. Stored lines must travel as they are, scrambled or plain, and
 * a container must not be left Loading after a read. The last two tests drive FormReader directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/Container.h"
#include "container/FormData.h"
#include "container/FormReader.h"
#include "container/Scramble.h"

namespace tvx::container {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  return bytes;
}

// Three lines: every byte value, quotes and escape look-alikes, and an empty one.
const Lines kPlainLines = {AllBytes(), "'#39'''#", ""};

std::string Form(bool secure) {
  TStringContainer container;
  // Secure is set before the lines are added, because switching it afterwards would convert what
  // is already stored.
  container.SetSecure(secure);
  container.SetID(1);
  container.SetModuleType(2);
  container.SetHardwareVersion(3);
  container.SetSoftwareVersion(264);
  // SetFileName takes effect only while Loading is on, so the flag is raised just for this call.
  container.SetLoading(true);
  container.SetFileName("C:\\Projekte\\Travonix\\Firmware\\TVX_0108.hex");
  container.SetLoading(false);
  container.SetUpdateOnOpen(false);
  for (const std::string& line : kPlainLines)
    container.AddLine(line);
  return WriteStringContainer(container, "FW_Travonix");
}

// Replaces the one occurrence of from, so that an edit that misses its target fails loudly.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must return
  // a string. If from is absent, the text goes back unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FormData, WritesThePropertiesInTheirOrderWithLinesAsStored) {
  TStringContainer container;
  container.SetSecure(false);
  container.SetSoftwareVersion(264);
  container.AddLine(":00000001FF");
  // A quote, a control byte and a byte above 127 leave the quoted run and are written as decimal
  // values: 0x27 as #39, 0x01 as #1, 0xC8 as #200.
  container.AddLine("a'b\x01\xC8");
  EXPECT_EQ(WriteStringContainer(container, "FW_Travonix"),
            "object FW_Travonix: TStringContainer\n"
            "  ID = 0\n"
            "  ModuleType = 0\n"
            "  HardwareVersion = 0\n"
            "  SoftwareVersion = 264\n"
            "  FileName = ''\n"
            "  UpdateOnOpen = False\n"
            "  DoOpenFile = OpenFileNow\n"
            "  DoUpdateFile = UpdateFileNow\n"
            "  Secure = False\n"
            "  LineCount = 2\n"
            "  StringList = (\n"
            "    ':00000001FF'\n"
            "    'a'#39'b'#1#200)\n"
            "end\n");
}

TEST(FormData, RoundTripKeepsPropertiesAndStoredLinesByteForByte) {
  for (const bool secure : {true, false}) {
    SCOPED_TRACE(secure);
    TStringContainer written;
    written.SetSecure(secure);
    for (const std::string& line : kPlainLines)
      written.AddLine(line);
    written.SetID(1);
    written.SetModuleType(2);
    written.SetHardwareVersion(3);
    written.SetSoftwareVersion(0xFFFF);
    written.SetUpdateOnOpen(true);
    written.SetLoading(true);
    written.SetFileName("C:\\Projekte\\Tr\xE4ger 'neu'.hex");
    written.SetLoading(false);
    const std::string text = WriteStringContainer(written, "FW_Travonix");

    // A fresh container is Secure: a stream saying False must leave the lines as they come.
    TStringContainer read;
    std::string error;
    ASSERT_TRUE(ReadStringContainer(text, read, error)) << error;
    EXPECT_EQ(read.Name(), "FW_Travonix");
    EXPECT_EQ(read.ID(), 1);
    EXPECT_EQ(read.ModuleType(), 2);
    EXPECT_EQ(read.HardwareVersion(), 3);
    EXPECT_EQ(read.SoftwareVersion(), 0xFFFF);
    EXPECT_EQ(read.FileName(), written.FileName());
    EXPECT_TRUE(read.UpdateOnOpen());
    EXPECT_EQ(read.Secure(), secure);
    EXPECT_FALSE(read.Loading());
    // Scrambling again would draw new fillers, so equality with Secure on shows that the stored
    // form was taken over untouched. GetLine below undoes the scrambling to compare with the plain
    // lines.
    EXPECT_EQ(read.StoredLines(), written.StoredLines()) << "no conversion on the way";
    ASSERT_EQ(read.LineCount(), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(read.GetLine(i), kPlainLines[static_cast<size_t>(i)]);
  }
}

TEST(FormData, AStoredLineCountIsIgnored) {
  for (const char* count : {"0", "99"}) {
    const std::string text =
        Replace(Form(true), "LineCount = 3", std::string("LineCount = ") + count);
    TStringContainer read;
    std::string error;
    ASSERT_TRUE(ReadStringContainer(text, read, error)) << error;
    EXPECT_EQ(read.LineCount(), 3);
  }
}

TEST(FormData, MalformedTextGivesTheLineAndWhatWasExpected) {
  const std::string good = Form(false);
  const std::string lastLine = "    '')\nend\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> expected;  // parts of the message
    std::vector<std::string> absent;
  } cases[] = {
      {"no '('",
       Replace(good, "StringList = (", "StringList = "),
       {"Zeile 13:", "'(' erwartet"},
       {}},
      {"no ')'", Replace(good, lastLine, "    ''\nend\n"), {"')' erwartet statt Textende"}, {}},
      {"bad value, end present",
       Replace(good, lastLine, "    12)\nend\n"),
       {"Zeile 15: Zeichenkette erwartet statt 12"},
       {"')'"}},
      {"bad value, no end after it",
       Replace(good, lastLine, "    12\n    'x')\nend\n"),
       {"Zeile 15: Zeichenkette erwartet statt 12", "Zeile 16: ')' erwartet statt Zeichenkette"},
       {}},
      {"unterminated string in the list",
       Replace(good, lastLine, "    'abc\n    'x')\nend\n"),
       {"Zeile 15: ' am Ende der Zeichenkette erwartet", "Zeile 16: ')' erwartet"},
       {}},
      {"escape above 255",
       Replace(good, lastLine, "    'a'#256)\nend\n"),
       {"Zeile 15:", "0 bis 255"},
       {}},
      {"not a number", Replace(good, "ID = 1", "ID = x"), {"Zeile 2: Zahl erwartet statt x"}, {}},
      {"number too large",
       Replace(good, "ID = 1", "ID = 65536"),
       {"Zeile 2: Zahl von 0 bis 65535 erwartet statt 65536"},
       {}},
      {"number beyond 64 bits",
       Replace(good, "ID = 1", "ID = 99999999999999999999"),
       {"Zeile 2:", "zu groß"},
       {}},
      {"not a boolean",
       Replace(good, "Secure = False", "Secure = Maybe"),
       {"Zeile 10: True oder False erwartet statt Maybe"},
       {}},
      {"wrong enum",
       Replace(good, "DoOpenFile = OpenFileNow", "DoOpenFile = Later"),
       {"Zeile 8: OpenFileNow erwartet statt Later"},
       {}},
      {"unknown property",
       Replace(good, "ID = 1", "Colour = 0"),
       {"Zeile 2: Eigenschaft Colour gibt es in TStringContainer nicht"},
       {}},
      {"no '='", Replace(good, "ID = 1", "ID 0"), {"Zeile 2: '=' erwartet statt 0"}, {}},
      {"wrong class",
       Replace(good, ": TStringContainer", ": TButton"),
       {"Zeile 1:", "TStringContainer erwartet statt TButton"},
       {}},
      {"stray character",
       Replace(good, "ID = 1", "ID = 0;"),
       {"Zeile 2: unerwartetes Zeichen ';'"},
       {}},
      {"no end", Replace(good, ")\nend\n", ")\n"), {"Zeile 16: end erwartet statt Textende"}, {}},
      {"text after the end", good + "end\n", {"Zeile 17: Textende erwartet statt end"}, {}},
      {"empty", "", {"Zeile 1: object erwartet statt Textende"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TStringContainer read;
    std::string error;
    EXPECT_FALSE(ReadStringContainer(c.text, read, error));
    for (const std::string& part : c.expected)
      EXPECT_THAT(error, HasSubstr(part));
    for (const std::string& part : c.absent)
      EXPECT_THAT(error, Not(HasSubstr(part)));
    // A failed read must switch Loading off too; left on, it would keep FileName open to writes
    // that are otherwise refused.
    EXPECT_FALSE(read.Loading());
  }
}

TEST(FormData, TruncatedTextIsAnErrorWhereverItIsCut) {
  const std::string good = Form(true);
  // The bound keeps length at least six below the full size, so even the longest cut loses the
  // closing bracket and the end line, and no cut can be a complete object. The step of 97 samples
  // the text instead of trying each length.
  for (size_t length = 0; length + 5 < good.size(); length += 97) {
    TStringContainer read;
    std::string error;
    EXPECT_FALSE(ReadStringContainer(good.substr(0, length), read, error)) << length;
    EXPECT_THAT(error, AllOf(HasSubstr("Zeile"), HasSubstr("erwartet"))) << length;
    EXPECT_FALSE(read.Loading());
  }
}

TEST(FormData, AFailingListKeepsTheLinesReadBeforeIt) {
  const std::string text = Replace(Form(false), "    '')\nend\n", "    12)\nend\n");
  TStringContainer read;
  std::string error;
  ASSERT_FALSE(ReadStringContainer(text, read, error));
  ASSERT_EQ(read.LineCount(), 2);
  // Secure = False stands before StringList in the text, so it is already in force when the lines
  // arrive and GetLine returns the stored bytes as they are.
  EXPECT_EQ(read.GetLine(0), kPlainLines[0]);
}

TEST(FormReader, ReadsAContainerInsideAFormAndSkipsOtherValues) {
  const std::string text =
      "object MainForm: TMainForm\n"
      "  Caption = 'Travonix '#150' Update'\n"
      "  Left = -12\n"
      "  Tag = $7F\n"
      "  Items = (\n"
      "    'a'\n"
      "    (1 Two 'three'))\n"
      "  object FW_Travonix: TStringContainer\n"
      "    Secure = False\n"
      "    StringList = (\n"
      "      ':00000001FF')\n"
      "  end\n"
      "end\n";
  FormReader reader(text);
  std::string name;
  std::string className;
  reader.ReadObjectBegin(name, className);
  EXPECT_EQ(name, "MainForm");
  EXPECT_EQ(className, "TMainForm");
  std::string caption;
  int64_t left = 0;
  int64_t tag = 0;
  // Names match without regard to case: caption here takes Caption in the text. A handler must
  // consume its value even when it is not wanted, as for Items, so that the reader stands at the
  // next property name.
  const FormProperty properties[] = {
      {"caption", [&](FormReader& r) { caption = r.ReadString(); }},
      {"Left", [&](FormReader& r) { left = r.ReadInteger(); }},
      {"Tag", [&](FormReader& r) { tag = r.ReadInteger(); }},
      {"Items", [](FormReader& r) { r.SkipValue(); }},
  };
  ReadProperties(reader, className, properties);
  EXPECT_EQ(caption, "Travonix \x96 Update");
  EXPECT_EQ(left, -12);
  EXPECT_EQ(tag, 0x7F);

  // ReadProperties stops in front of the nested object. ReadStringContainer reads that object
  // including its own end, which leaves the outer end for ReadObjectEnd.
  ASSERT_TRUE(reader.NextIsObject());
  TStringContainer container;
  ReadStringContainer(reader, container);
  EXPECT_EQ(container.Name(), "FW_Travonix");
  EXPECT_EQ(container.GetLine(0), ":00000001FF");
  reader.ReadObjectEnd();
  reader.ReadEndOfText();
}

TEST(FormReaderTest, ListsNestedAnyDeepAreSkippedOrRefusedWithoutExhaustingTheStack) {
  // A reader that calls itself for each bracket would need 200000 nested calls here, enough to
  // exhaust a usual stack.
  const std::string deep(200000, '(');
  const std::string closed = deep + std::string(200000, ')');
  const struct {
    std::string value;
    bool skipped;
  } cases[] = {
      {"( 1 ( 'a' b ) -3 )", true},
      {closed, true},
      {deep, false},  // the text ends inside the lists
      {"( 1 = )", false},
  };
  for (const auto& c : cases) {
    const std::string text = "X = " + c.value + "\nY = 2\n";
    FormReader reader(text);
    reader.ReadPropertyName();
    if (c.skipped) {
      reader.SkipValue();
      // Reaching Y shows that the value was consumed up to its last bracket. The failure message
      // gets 20 characters, as a value can be 400000 long.
      EXPECT_EQ(reader.ReadPropertyName(), "Y") << c.value.substr(0, 20);
    } else {
      EXPECT_THROW(reader.SkipValue(), EFormError) << c.value.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace tvx::container
