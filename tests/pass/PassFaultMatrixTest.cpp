// Every fault of the simulator at every phase, through the console pass in this process and the
// real transport: the pass ends in time, says success only for a station that runs the carried
// firmware, names the station otherwise, and a plain pass afterwards completes the station
// without touching its records or its handhelds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "app/ConsoleView.h"
#include "container/Container.h"
#include "device/FirmwareImage.h"
#include "firmware/CarriedFirmware.h"
#include "pass/UpdateThread.h"
#include "platform/Tick.h"
#include "sim/SimBus.h"
#include "support/FaultMatrix.h"
#include "support/ProcessTime.h"
#include "support/ScriptedBackend.h"

namespace tvx::pass {
namespace {

using tvx::testing::FaultSpec;
using tvx::testing::kMatrixFaults;
using tvx::testing::kMatrixPhases;
using tvx::testing::MatrixCase;
using tvx::testing::MatrixParam;
using tvx::testing::StationFolder;

constexpr uint32_t kFlashBase = 0x40008000;

using tvx::testing::ProcessorSeconds;

class PassFaultMatrix : public ::testing::TestWithParam<MatrixParam> {
 protected:
  static void SetUpTestSuite() {
    firmware::RegisterCarriedResources();
    // The pass's pauses keep their order, at a hundredth of their length, as with instant
    // stations on the command line.
    platform::SetSleepScale(0.01);
  }
  static void TearDownTestSuite() { platform::SetSleepScale(1.0); }

  PassFaultMatrix()
      : dir_(std::filesystem::temp_directory_path() /
             ("tvx-pass-matrix-" + std::to_string(getpid()))) {}
  ~PassFaultMatrix() override { std::filesystem::remove_all(dir_); }

  // One console pass against the station kept in the folder; its exit code. The bus goes with
  // the pass, so that the folder holds what the station was left as.
  int Pass(const std::string& faults) {
    sim::SimOptions options;
    options.stateDir = dir_;
    std::string error;
    if (!faults.empty()) {
      options.faults = sim::ParseFaultSpec(faults, error).value_or(std::vector<sim::Fault>{});
      EXPECT_FALSE(options.faults.empty()) << error;
    }
    auto bus = sim::SimBus::Create(options, error);
    EXPECT_TRUE(bus) << error;
    testing::ScopedHidBackend scoped(std::move(bus));
    std::FILE* out = std::tmpfile();
    int code;
    {
      app::TConsoleView view(false, out);
      code = view.RunPass();
      output_ = view.FailText();
      TUpdateThread::WaitUntilNoneRunning();
    }
    std::fclose(out);
    return code;
  }

  std::vector<uint8_t> CarriedImage(size_t window) const {
    container::TStringContainer lines;
    lines.ReloadRes("Firmware", firmware::CarriedFirmwareVersion());
    std::string error;
    const auto image =
        device::BuildFirmwareEx(kFlashBase, static_cast<uint32_t>(window), "", &lines, error);
    EXPECT_TRUE(image) << error;
    return image.value_or(std::vector<uint8_t>{});
  }

  std::filesystem::path dir_;
  std::string output_;
};

TEST_P(PassFaultMatrix, TheConsolePassTellsTheTruthAndLeavesAStationThatAPassCompletes) {
  const auto& [phase, fault] = GetParam();
  const std::string spec = FaultSpec(fault, phase);
  SCOPED_TRACE("--sim-fault " + spec);
  {
    // A fresh station in its application with firmware 1.08, kept in the folder.
    sim::SimOptions options;
    options.stateDir = dir_;
    std::string error;
    ASSERT_TRUE(sim::SimBus::Create(options, error)) << error;
  }
  const StationFolder before = StationFolder::Read(dir_);
  ASSERT_TRUE(before.found);
  const MatrixCase truth{phase, fault, before, CarriedImage(before.flash.size())};

  const auto start = std::chrono::steady_clock::now();
  const double processorBefore = ProcessorSeconds();
  const int code = Pass(spec);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double processor = ProcessorSeconds() - processorBefore;
  EXPECT_LT(wall, 60.0);
  // Waiting is sleeping: a spin until a deadline would cost as much processor as time.
  EXPECT_LT(processor, 2.0 + 0.5 * wall) << processor << " s of processor in " << wall << " s";

  tvx::testing::ExpectEveryFaultActed(dir_);
  const StationFolder after = StationFolder::Read(dir_);
  if (code == 0) {
    EXPECT_TRUE(truth.RunsCarried(after)) << "success reported, but the station is in mode "
                                          << after.mode << ", version " << after.version;
  } else {
    EXPECT_EQ(code, 1);
    EXPECT_EQ(output_.rfind("Travonix 0000012A: ", 0), 0u) << output_;
  }
  truth.ExpectTruthful(after);
  std::printf("MATRIX | console pass | %s | %s | %d | %s\n", phase.name, fault.name, code,
              code == 0 ? "" : output_.substr(0, output_.find('\n')).c_str());

  EXPECT_EQ(Pass(""), 0) << output_;
  truth.ExpectCompleted(StationFolder::Read(dir_));
}

INSTANTIATE_TEST_SUITE_P(EveryCase, PassFaultMatrix, tvx::testing::MatrixCases(),
                         tvx::testing::MatrixCaseName);

}  // namespace
}  // namespace tvx::pass
