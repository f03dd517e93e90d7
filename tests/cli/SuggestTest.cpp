/*
 * Checks how a mistyped command or option is matched against known names and how the match reaches
 * the error text. Nearest yields an optional name, and WithSuggestion puts such a name behind the
 * message as a question. A name is expected only where one stands out: ties and very short words
 * give none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Suggest.h"

namespace tvx::cli {
namespace {

TEST(Suggest, NamesTheOneNearNameAndOnlyThat) {
  const std::vector<std::string> commands = {"list",   "info",    "update",  "flash",    "verify",
                                             "backup", "restore", "service", "handheld", "help"};
  const std::vector<std::string> options = {"--force", "--sequential", "--backup", "--json"};
  const std::vector<std::string> twins = {"reset", "restore", "save", "safe"};
  struct Case {
    const char* word;
    // Refers to one of the vectors above, which must outlive the table.
    const std::vector<std::string>& known;
    const char* expected;  // nullptr: no suggestion
  } cases[] = {
      {"updte", commands, "update"},  {"upadte", commands, "update"},  // two letters swapped
      {"UPDATE", commands, "update"}, {"flsh", commands, "flash"},
      {"verfiy", commands, "verify"}, {"upd", commands, "update"},  // the beginning of one name
      {"--forc", options, "--force"}, {"--sequentail", options, "--sequential"},
      {"--jsn", options, "--json"},   {"frob", commands, nullptr},
      {"ls", commands, nullptr},                               // too short to be near anything
      {"h", commands, nullptr},                                // a single letter begins too much
      {"han", commands, "handheld"},  {"re", twins, nullptr},  // the beginning of two
      {"sabe", twins, nullptr},                                // as near to save as to safe
      {"", commands, nullptr},        {"--", options, nullptr},
  };
  for (const Case& c : cases) {
    const auto nearest = Nearest(c.word, c.known);
    if (c.expected == nullptr) {
      EXPECT_FALSE(nearest) << c.word << " -> " << nearest.value_or("");
    } else {
      EXPECT_EQ(nearest.value_or("(none)"), c.expected) << c.word;
    }
  }
}

TEST(Suggest, TheSuggestionIsASentenceOfItsOwn) {
  const std::vector<std::string> known = {"--force"};
  EXPECT_EQ(WithSuggestion("Unbekannte Option: --forc", "--forc", known),
            "Unbekannte Option: --forc. Meinten Sie --force?");
  // This message brings its own full stop, so no second one is added, unlike above. The word finds
  // --force even without its dashes.
  EXPECT_EQ(WithSuggestion("Unbekannter Befehl forc (tvxboot --help zeigt alle).", "forc", known),
            "Unbekannter Befehl forc (tvxboot --help zeigt alle). Meinten Sie --force?");
  // With no near name the message comes back unchanged, without a full stop.
  EXPECT_EQ(WithSuggestion("Unbekannte Option: --x", "--x", known), "Unbekannte Option: --x");
}

}  // namespace
}  // namespace tvx::cli
