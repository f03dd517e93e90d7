// The wizard's command line, the same for each of its front ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/WizardStart.h"
#include "platform/Tick.h"

namespace tvx::app {
namespace {

namespace fs = std::filesystem;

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

// A recording that cannot be read is a wrong command line: why, on stderr, and 2.
TEST(WizardArguments, ARecordingThatCannotBeReadSaysWhyAndEndsWith2) {
  const fs::path missing = fs::path(::testing::TempDir()) /
                           ("tvx-wizard-start-" + std::to_string(std::random_device()()) + ".trace");
  WizardArguments arguments;
  int exitCode = -1;
  ASSERT_TRUE(ParseWizardArguments({"--replay", missing.string()}, true, arguments, exitCode));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(StartWizardBackend(arguments, exitCode), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(said.rfind("TVX_BootLoader: ", 0), 0u) << said;
  EXPECT_NE(said.find(missing.filename().string()), std::string::npos) << said;
}

// At its end the wizard names what did not happen: a planned fault that never fired, and a
// recording that was not played as recorded, which is then no success.
TEST(WizardArguments, TheEndNamesFaultsThatNeverFiredAndARecordingNotPlayed) {
  {
    WizardArguments arguments;
    int exitCode = -1;
    ASSERT_TRUE(ParseWizardArguments({"--sim", "--sim-fault", "drop@0x01", "--no-report"}, true,
                                     arguments, exitCode));
    auto backend = StartWizardBackend(arguments, exitCode);
    ASSERT_NE(backend, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FinishWizard(*backend, 0), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("TVX_BootLoader: ", 0), 0u) << said;
    EXPECT_NE(said.find("drop"), std::string::npos) << said;
  }
  // A recording that says what made it, which the replay names first.
  const fs::path recording = fs::path(::testing::TempDir()) /
                             ("tvx-wizard-" + std::to_string(std::random_device()()) + ".trace");
  {
    std::ifstream recorded(TVX_TRACES_DIR "/update-console.trace");
    std::ofstream(recording) << "# Aufgezeichnet mit TVX_BootLoader 1.0.10\n"
                             << recorded.rdbuf();
  }
  for (const int result : {0, 3}) {
    SCOPED_TRACE(result);
    WizardArguments arguments;
    int exitCode = -1;
    ASSERT_TRUE(
        ParseWizardArguments({"--replay", recording.string()}, true, arguments, exitCode));
    ::testing::internal::CaptureStderr();
    auto backend = StartWizardBackend(arguments, exitCode);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Wiedergabe: Aufgezeichnet mit TVX_BootLoader 1.0.10\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FinishWizard(*backend, result), result == 0 ? 1 : result);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("TVX_BootLoader: ", 0), 0u) << said;
  }
  fs::remove(recording);
  platform::SetSleepScale(1.0);
}

}  // namespace
}  // namespace tvx::app
