// The man page the build made: its command list holds what the help says, from the same table.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HelpText.h"
#include "ToolTest.h"
#include "cli/CommandTable.h"
#include "cli/Help.h"
#include "cli/ManPage.h"

namespace tvx::cli::testing {
namespace {

using ManPage = ToolTest;

// What a reader sees of a roff line: no font changes, no escapes.
std::string Shown(std::string line) {
  const std::pair<const char*, const char*> escapes[] = {
      {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""},  {"\\-", "-"},
      {"\\%", ""},  {"\\&", ""},  {"\\ ", " "}, {"\\e", "\\"},
  };
  for (const auto& [escape, shown] : escapes) {
    for (size_t at = line.find(escape); at != std::string::npos; at = line.find(escape, at)) {
      line.replace(at, std::string(escape).size(), shown);
      at += std::string(shown).size();
    }
  }
  return line;
}

struct Section {
  std::vector<std::string> headings;  // the line after each .TP
  std::string text;                   // the rest, as shown
};

Section Commands(const std::string& page) {
  const size_t start = page.find(".SH BEFEHLE\n");
  const size_t end = page.find("\n.SH ", start + 1);
  EXPECT_NE(start, std::string::npos);
  std::istringstream lines(page.substr(start, end - start));
  Section section;
  bool heading = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == ".TP") {
      heading = true;
    } else if (heading) {
      section.headings.push_back(Shown(line));
      heading = false;
    } else if (!line.starts_with(".")) {
      section.text += Shown(line) + "\n";
    }
  }
  return section;
}

TEST_F(ManPage, ItsCommandListIsTheHelpsEntryForEntry) {
  const Section section = Commands(ReadAll(TVX_MAN_PAGE_PATH));
  std::vector<std::string> expected;
  EachCommand([&](const CommandPath& path, const std::string& words) {
    const Command& command = *path.back();
    expected.push_back(Usage(path));
    for (const Option& option : command.options) {
      expected.push_back(OptionHead(option));
      EXPECT_TRUE(Holds(section.text, option.help)) << words << " " << option.name;
    }
    // The help's call is the page's heading; what the help says of it, the page says.
    const Outcome help = Run("help " + words);
    const std::string call = help.out.substr(0, help.out.find('\n'));
    EXPECT_EQ(call, "Aufruf: tvxboot [OPTIONEN] " + Usage(path)) << words;
    EXPECT_NE(std::find(section.headings.begin(), section.headings.end(), Usage(path)),
              section.headings.end())
        << words;
    for (const std::string& part : Paragraphs(command.details)) {
      EXPECT_TRUE(Holds(help.out, part)) << words << ": " << part;
      EXPECT_TRUE(Holds(section.text, part)) << words << ": " << part;
    }
    EXPECT_TRUE(Holds(section.text, Sentence(command.summary))) << words;
    for (const FieldHelp& field : command.fields)
      EXPECT_TRUE(Holds(section.text, field.name)) << words << ": " << field.name;
  });
  // Nothing else: no command the table does not have, none twice.
  std::vector<std::string> headings = section.headings;
  std::sort(headings.begin(), headings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(headings, expected);
}

// A template that lost its marker is no page with half a command list.
TEST(ManPageTemplate, NeedsExactlyOneMarkerLine) {
  EXPECT_TRUE(tvx::cli::ManPage(".SH BEFEHLE\n@COMMANDS@\n.SH OPTIONEN\n"));
  EXPECT_FALSE(tvx::cli::ManPage(".SH BEFEHLE\n.SH OPTIONEN\n"));
  EXPECT_FALSE(tvx::cli::ManPage("@COMMANDS@\n@COMMANDS@\n"));
  EXPECT_FALSE(tvx::cli::ManPage("x @COMMANDS@\n"));
}

}  // namespace
}  // namespace tvx::cli::testing
