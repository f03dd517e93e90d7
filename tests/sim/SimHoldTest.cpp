// Stations kept in one state folder are used by one program at a time: two buses on the same
// folder stand for two programs, and each is refused what the other holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "sim/Protocol.h"
#include "sim/SimBus.h"
#include "sim/SimHost.h"

namespace tvx::sim {
namespace {

namespace fs = std::filesystem;

class SimHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::path(::testing::TempDir()) / ("tvx-hold-" + std::string(info->name()) + "-" +
                                               std::to_string(std::random_device()()));
  }
  void TearDown() override { fs::remove_all(folder); }

  std::unique_ptr<SimBus> Program(bool kept = true) const {
    SimOptions options;
    options.stations = 2;
    if (kept) options.stateDir = folder;
    std::string why;
    auto bus = SimBus::Create(options, why);
    EXPECT_TRUE(bus) << why;
    return bus;
  }

  std::unique_ptr<platform::HidPipe> Open(SimBus& bus, int station) {
    error.clear();
    return bus.Open(bus.Path(station), platform::PipeAccess::kControl, error);
  }

  fs::path folder;
  std::string error;
};

TEST_F(SimHoldTest, AStationOfOneFolderIsOneProgramsAtATime) {
  auto first = Program();
  auto second = Program();
  auto pipe = Open(*first, 0);
  ASSERT_TRUE(pipe) << error;
  EXPECT_FALSE(Open(*second, 0));
  EXPECT_EQ(error, platform::InUseText());
  std::string holdError;
  EXPECT_FALSE(second->Hold(second->Path(0), holdError));
  EXPECT_EQ(holdError, platform::InUseText());
  // The other station of the folder is free, and so is the first once it is let go.
  EXPECT_TRUE(Open(*second, 1)) << error;
  pipe.reset();
  std::optional<platform::HidHold> hold = first->Hold(first->Path(0), holdError);
  ASSERT_TRUE(hold) << holdError;
  EXPECT_FALSE(Open(*second, 0)) << "a hold without a pipe keeps the station too";
  hold.reset();
  EXPECT_TRUE(Open(*second, 0)) << error;
}

TEST_F(SimHoldTest, StationsWithoutAFolderAreEachProgramsOwn) {
  auto first = Program(false);
  auto second = Program(false);
  auto pipe = Open(*first, 0);
  ASSERT_TRUE(pipe) << error;
  EXPECT_TRUE(Open(*second, 0)) << error;
}

// The connection holds its station from its first open until it ends, through the closes and
// opens of a restart; one that finds it held sends nothing.
TEST_F(SimHoldTest, AConnectionHoldsItsStationUntilItEnds) {
  InstalledBus installed = InstallBus([&] {
    SimOptions options;
    options.stations = 2;
    options.stateDir = folder;
    return options;
  }());
  ASSERT_TRUE(installed.bus);
  SimBus& ours = *installed.bus;
  auto other = Program();
  {
    SimHost host;
    ASSERT_TRUE(host.Open(ours.Path(0))) << host.usb.OpenError();
    host.usb.Close();
    EXPECT_FALSE(Open(*other, 0));
    ASSERT_TRUE(host.Open(ours.Path(0))) << host.usb.OpenError();
    // Another path lets go of the first.
    host.usb.Close();
    ASSERT_TRUE(host.Open(ours.Path(1))) << host.usb.OpenError();
    EXPECT_TRUE(Open(*other, 0)) << error;
    EXPECT_FALSE(Open(*other, 1));
  }
  EXPECT_TRUE(Open(*other, 1)) << error;

  std::string holdError;
  std::optional<platform::HidHold> held = other->Hold(other->Path(0), holdError);
  ASSERT_TRUE(held) << holdError;
  const uint32_t before = ours.Exchanges(0);
  SimHost refused;
  EXPECT_FALSE(refused.Open(ours.Path(0)));
  EXPECT_EQ(refused.usb.OpenError(), platform::InUseText());
  EXPECT_FALSE(refused.Send(proto::kIdentify));
  EXPECT_EQ(ours.Exchanges(0), before);
}

}  // namespace
}  // namespace tvx::sim
