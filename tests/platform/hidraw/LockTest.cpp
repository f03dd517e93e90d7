// A station that another program has: what the Linux back-end keeps from other programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidraw/HidrawBackend.h"
#include "support/FakeSysfs.h"

namespace tvx::platform::hidraw {
namespace {

namespace fs = std::filesystem;
using testing::FakeSysfs;

constexpr const char* kStationPath = "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0";

// Two back-ends are two programs: each locks what it opens and holds, and the other is refused
// until it lets go.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { Plug("hidraw3", 5); }

  void Plug(const std::string& hidraw, unsigned counter) {
    FakeSysfs::Usb station;
    station.hidraw = hidraw;
    station.counter = counter;
    sysfs.AddUsb(station);
    FakeSysfs::Write(sysfs.DevRoot() / hidraw, "");
  }

  std::unique_ptr<HidBackend> Program(const fs::path& lockRoot) const {
    HidrawConfig config;
    config.sysfsRoot = sysfs.SysRoot().string();
    config.devRoot = sysfs.DevRoot().string();
    config.lockRoot = lockRoot.string();
    config.accessRetryMs = 0;
    return CreateHidrawBackend(config);
  }
  std::unique_ptr<HidBackend> Program() const { return Program(sysfs.LockRoot()); }

  std::unique_ptr<HidPipe> Open(HidBackend& program, PipeAccess access = PipeAccess::kControl,
                                const std::string& path = kStationPath) {
    error.clear();
    return program.Open(path, access, error);
  }

  FakeSysfs sysfs;
  std::string error;
};

TEST_F(LockTest, AnOpenStationIsTheProgramsAlone) {
  auto first = Program();
  auto second = Program();
  auto control = Open(*first);
  ASSERT_NE(control, nullptr) << error;
  // The program's own further pipes share its lock.
  auto read = Open(*first, PipeAccess::kRead);
  EXPECT_NE(read, nullptr) << error;
  for (const PipeAccess access : {PipeAccess::kControl, PipeAccess::kRead, PipeAccess::kWrite}) {
    EXPECT_EQ(Open(*second, access), nullptr);
    EXPECT_EQ(error, InUseText());
  }
  std::string holdError;
  EXPECT_FALSE(second->Hold(kStationPath, holdError));
  EXPECT_EQ(holdError, InUseText());
  control.reset();
  EXPECT_EQ(Open(*second), nullptr) << "one pipe of the first program is still open";
  read.reset();
  EXPECT_NE(Open(*second), nullptr) << error;
}

// A station that restarts leaves the bus and comes back as a new node, which no open of the
// first program locks yet: its hold keeps the path.
TEST_F(LockTest, AHoldKeepsTheStationAcrossItsReenumeration) {
  auto first = Program();
  auto second = Program();
  std::string holdError;
  std::optional<HidHold> hold = first->Hold(kStationPath, holdError);
  ASSERT_TRUE(hold) << holdError;
  ASSERT_NE(Open(*first), nullptr) << error;
  sysfs.Remove("hidraw3");
  Plug("hidraw8", 6);
  // Any spelling of the path is the same station.
  for (const std::string& path :
       {std::string(kStationPath), std::string("HID#VID_16D0&PID_0B47#USB-1-3.2:1.0")}) {
    EXPECT_EQ(Open(*second, PipeAccess::kControl, path), nullptr) << path;
    EXPECT_EQ(error, InUseText());
  }
  EXPECT_NE(Open(*first), nullptr) << error;
  hold.reset();
  EXPECT_NE(Open(*second), nullptr) << error;
}

// A program that locked the node itself, as every program of ours does with an open node.
TEST_F(LockTest, ANodeLockedByAnotherProgramIsInUse) {
  const int other = ::open((sysfs.DevRoot() / "hidraw3").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  auto program = Program();
  EXPECT_EQ(Open(*program), nullptr);
  EXPECT_EQ(error, InUseText());
  ::close(other);
  EXPECT_NE(Open(*program), nullptr) << error;
}

// Without a folder for lock files only the open node is locked; the station still opens.
TEST_F(LockTest, NoLockFolderLeavesTheNodeLock) {
  auto first = Program(sysfs.LockRoot() / "missing");
  auto second = Program(sysfs.LockRoot() / "missing");
  std::string holdError;
  EXPECT_TRUE(first->Hold(kStationPath, holdError)) << holdError;
  auto pipe = Open(*first);
  ASSERT_NE(pipe, nullptr) << error;
  EXPECT_EQ(Open(*second), nullptr);
  EXPECT_EQ(error, InUseText());
}

}  // namespace
}  // namespace tvx::platform::hidraw
