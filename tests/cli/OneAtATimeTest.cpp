// One program of ours at a time: on one station the one that has it keeps it to the end of its
// job and the other is refused before it sends anything; of the wizard, a second start brings
// the first one's window to the front instead of opening another.
#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ToolTest.h"
#include "platform/Tick.h"
#include "support/FaultMatrix.h"

namespace tvx::cli::testing {
namespace {

class OneAtATime : public ToolTest {
 protected:
  // tvxboot update on the test's one simulated station, with stations that take USB time, each
  // run recording what it sends.
  std::unique_ptr<ChildProcess> Update(const std::string& trace) const {
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{
        TVXBOOT_PATH, "--sim", "--sim-timing", "usb", "--sim-state", Path("stations").string(),
        "--trace", Path(trace).string(), "update"});
    EXPECT_TRUE(child->Started());
    return child;
  }

  bool Sent(const std::string& trace) const {
    return ReadAll(Path(trace)).find(" > ") != std::string::npos;
  }
};

TEST_F(OneAtATime, TwoUpdatesAtOnceUpdateTheStationOnce) {
  ASSERT_EQ(Sim("list").code, 0);  // the station's folder, made before either starts
  const auto before = tvx::testing::StationFolder::Read(Path("stations"));
  ASSERT_EQ(before.version, 0x0108u);

  std::unique_ptr<ChildProcess> updates[] = {Update("a.trace"), Update("b.trace")};
  const char* traces[] = {"a.trace", "b.trace"};
  // The first to send has the station. Stopped there, it holds the station for as long as the
  // other needs to find it held, however busy the machine.
  int first = -1;
  for (int i = 0; i < 60000 && first < 0; ++i) {
    for (int n = 0; n < 2 && first < 0; ++n) {
      if (Sent(traces[n])) first = n;
    }
    if (first < 0) platform::Sleep(1);
  }
  ASSERT_GE(first, 0) << "neither update sent anything";
  const int second = 1 - first;
  updates[first]->Signal(SIGSTOP);

  const ChildProcess::Ended refused = updates[second]->Wait(60000);
  updates[first]->Signal(SIGCONT);
  const ChildProcess::Ended updated = updates[first]->Wait(60000);

  EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Die Travonix an hid#vid_16d0&pid_0b47#sim-1 lässt sich nicht "
                             "öffnen: Sie wird von einem anderen Programm benutzt."),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(Sent(traces[second])) << ReadAll(Path(traces[second]));
  EXPECT_EQ(updated.code, 0) << updated.out << updated.err;

  const auto after = tvx::testing::StationFolder::Read(Path("stations"));
  EXPECT_EQ(after.mode, "application");
  EXPECT_TRUE(after.valid);
  EXPECT_EQ(after.version, 0x010Au);
  EXPECT_EQ(after.records, before.records);
}

#ifdef TVX_BOOTLOADER_PATH
// The environment of the programs started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(OneAtATime, ASecondWizardHandsOverToTheFirstAndEnds) {
  // The user's runtime folder, of this test alone.
  const fs::path runtime = Path("runtime");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const ScopedEnvironment folder("XDG_RUNTIME_DIR", runtime.string());
  const ScopedEnvironment display("QT_QPA_PLATFORM", "offscreen");
  const std::vector<std::string> wizard = {TVX_BOOTLOADER_PATH, "--sim", "--sim-state",
                                           Path("stations").string()};
  ChildProcess first(wizard);
  ASSERT_TRUE(first.Started());
  // It serves the later ones once its socket is there.
  const fs::path socket = runtime / "TVX_BootLoader.socket";
  for (int i = 0; i < 60000 && !fs::exists(socket); ++i)
    platform::Sleep(1);
  ASSERT_TRUE(fs::exists(socket));

  ChildProcess second(wizard);
  const ChildProcess::Ended handedOver = second.Wait(60000);
  EXPECT_EQ(handedOver.code, 0) << handedOver.err;
  EXPECT_NE(handedOver.err.find("TVX_BootLoader läuft bereits; sein Fenster wurde nach vorne "
                                "geholt."),
            std::string::npos)
      << handedOver.err;
  // The first goes on until it is ended.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(60000).signal, SIGTERM);
}
#endif

}  // namespace
}  // namespace tvx::cli::testing
