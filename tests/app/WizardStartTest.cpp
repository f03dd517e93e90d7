// The wizard's command line, the same for each of its front ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/WizardStart.h"

namespace tvx::app {
namespace {

TEST(WizardArguments, TheFrontEndsOwnOptionsAndWhatEndsTheProgramAtOnce) {
  const struct {
    std::vector<std::string> args;
    bool console;  // where the pass goes unless asked otherwise
    bool goesOn;
    int exitCode;  // when it does not go on
    bool inConsole, force;
    const char* screenshots;
  } cases[] = {
      {{}, false, true, 0, false, false, ""},
      {{}, true, true, 0, true, false, ""},
      {{"--console"}, false, true, 0, true, false, ""},
      {{"--console", "--force"}, false, true, 0, true, true, ""},
      {{"--force"}, true, true, 0, true, true, ""},
      {{"--screenshots", "bilder"}, false, true, 0, false, false, "bilder"},
      // Said wrongly: the usage, and 2.
      {{"--screenshots"}, false, false, 2, false, false, ""},
      {{"--console", "--frob"}, false, false, 2, true, false, ""},
      {{"--sim-timing", "langsam"}, false, false, 2, false, false, ""},
      {{"--version"}, false, false, 0, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string joined = "TVX_BootLoader";
    for (const std::string& arg : c.args)
      joined += " " + arg;
    SCOPED_TRACE(joined);
    WizardArguments arguments;
    int exitCode = -1;
    EXPECT_EQ(ParseWizardArguments(c.args, c.console, arguments, exitCode), c.goesOn);
    if (!c.goesOn) {
      EXPECT_EQ(exitCode, c.exitCode);
      continue;
    }
    EXPECT_EQ(arguments.console, c.inConsole);
    EXPECT_EQ(arguments.force, c.force);
    EXPECT_EQ(arguments.screenshots, c.screenshots);
    // The report names the command line as it was given.
    EXPECT_EQ(arguments.backend.commandLine, joined);
  }
}

}  // namespace
}  // namespace tvx::app
