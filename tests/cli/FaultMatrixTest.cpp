// Every fault of the simulator at every phase, through tvxboot flash and tvxboot update: the
// result is the truth about the station, the run ends in time without burning the processor
// while it waits, and a plain update afterwards completes the station without touching its
// records or its handhelds.
#include <algorithm>
#include <cstdio>

#include "ChildProcess.h"
#include "ToolTest.h"
#include "device/FirmwareImage.h"
#include "support/FaultMatrix.h"

namespace tvx::cli::testing {
namespace {

using tvx::testing::CamelName;
using tvx::testing::FaultSpec;
using tvx::testing::kMatrixFaults;
using tvx::testing::kMatrixPhases;
using tvx::testing::MatrixCase;
using tvx::testing::MatrixFault;
using tvx::testing::MatrixPhase;
using tvx::testing::StationFolder;

constexpr uint32_t kFlashBase = 0x40008000;
constexpr char kStation[] = "Travonix 0000012A: ";

class FaultMatrixTool : public ToolTest {
 protected:
  std::string Stations() const { return Path("stations").string(); }

  // What the carried firmware puts into the station's flash.
  static std::vector<uint8_t> CarriedImage(size_t window) {
    std::string error;
    const auto image = device::BuildFirmwareEx(kFlashBase, static_cast<uint32_t>(window),
                                               tvx::testing::ReadFile(CARRIED_HEX_PATH), error);
    EXPECT_TRUE(image) << error;
    return image.value_or(std::vector<uint8_t>{});
  }

  // One case: a fresh station, the command with the fault, the verdict on its outcome, and a
  // plain update afterwards. The run's end and the station's folder as the command left it.
  struct Ran {
    ChildProcess::Ended ended;
    StationFolder after;
  };
  Ran Try(const std::string& command, const MatrixPhase& phase, const MatrixFault& fault,
          const char* timing) {
    return Try(command, phase, fault, FaultSpec(fault, phase), timing);
  }
  Ran Try(const std::string& command, const MatrixPhase& phase, const MatrixFault& fault,
          const std::string& simFault, const char* timing) {
    SCOPED_TRACE(command + " --sim-timing " + timing + " --sim-fault " + simFault);
    std::filesystem::remove_all(Stations());
    EXPECT_EQ(Sim("list").code, 0);  // a station in its application with firmware 1.08
    const StationFolder before = StationFolder::Read(Stations());
    EXPECT_TRUE(before.found);
    if (!before.found) return {};
    const MatrixCase truth{phase, fault, before, CarriedImage(before.flash.size())};

    std::vector<std::string> argv = {TVXBOOT_PATH,  "--sim",       "--sim-timing",
                                     timing,        "--sim-state", Stations(),
                                     "--sim-fault", simFault,      command};
    if (command == "flash") argv.push_back(CARRIED_HEX_PATH);
    ChildProcess child(argv);
    const ChildProcess::Ended ended = child.Wait(90000);
    EXPECT_FALSE(ended.timedOut);
    // Waiting is sleeping: a spin until a deadline would cost as much processor as time.
    EXPECT_LT(ended.cpuSeconds, 2.0 + 0.5 * ended.wallSeconds)
        << ended.cpuSeconds << " s of processor in " << ended.wallSeconds << " s";

    tvx::testing::ExpectEveryFaultActed(Stations());
    const StationFolder after = StationFolder::Read(Stations());
    if (ended.code == 0) {
      EXPECT_TRUE(truth.RunsCarried(after))
          << "success reported, but the station is in mode " << after.mode << ", valid "
          << after.valid << ", version " << after.version << "\n"
          << ended.out;
    } else {
      EXPECT_EQ(ended.code, 1) << ended.out << ended.err;
      EXPECT_NE(ended.err.find(kStation), std::string::npos) << ended.err;
      EXPECT_EQ(ended.out.find("erfolgreich"), std::string::npos) << ended.out;
    }
    truth.ExpectTruthful(after);
    // The outcome, for whoever reads the test's output: the exit code and what failed.
    const size_t named = ended.err.find(kStation);
    const std::string told = ended.code == 0 || named == std::string::npos
                                 ? ""
                                 : ended.err.substr(named, ended.err.find('\n', named) - named);
    std::printf("MATRIX | %s (%s) | %s | %s | %d | %s\n", command.c_str(), timing, phase.name,
                fault.name, ended.code, told.c_str());

    const Outcome update = Sim("update");
    EXPECT_EQ(update.code, 0) << update.out << update.err;
    truth.ExpectCompleted(StationFolder::Read(Stations()));
    return {ended, after};
  }
};

// Each command at each phase with each fault, a test of its own.
using ToolMatrixParam = std::tuple<const char*, MatrixPhase, MatrixFault>;

class FaultMatrix : public FaultMatrixTool,
                    public ::testing::WithParamInterface<ToolMatrixParam> {};

TEST_P(FaultMatrix, FlashAndUpdateTellTheTruthAndLeaveAStationThatAnUpdateCompletes) {
  const auto& [command, phase, fault] = GetParam();
  Try(command, phase, fault, "instant");
}

// A few cases as long as a real station takes: USB frames, erase times, 1.5 s to restart.
struct UsbCase {
  const char* command;
  const char* phase;
  const char* fault;
};
const UsbCase kUsbCases[] = {
    {"flash", "identification after the reset", "drop"},
    {"update", "restart", "drop"},
    {"flash", "finish", "nocomeback"},
    {"update", "write", "vanish"},
    {"flash", "verify reads", "flip"},
};

class FaultMatrixWithUsbTiming : public FaultMatrixTool,
                                 public ::testing::WithParamInterface<UsbCase> {};

TEST_P(FaultMatrixWithUsbTiming, TellsTheTruthAndLeavesAStationThatAnUpdateCompletes) {
  const UsbCase& c = GetParam();
  const auto phase =
      std::find_if(std::begin(kMatrixPhases), std::end(kMatrixPhases),
                   [&](const MatrixPhase& p) { return std::string(p.name) == c.phase; });
  const auto fault =
      std::find_if(std::begin(kMatrixFaults), std::end(kMatrixFaults),
                   [&](const MatrixFault& f) { return std::string(f.name) == c.fault; });
  ASSERT_NE(phase, std::end(kMatrixPhases));
  ASSERT_NE(fault, std::end(kMatrixFaults));
  Try(c.command, *phase, *fault, "usb");
}

INSTANTIATE_TEST_SUITE_P(SomeCases, FaultMatrixWithUsbTiming, ::testing::ValuesIn(kUsbCases));

// What the table's single faults do not reach: answers later than their wait during the
// verification, a reset whose answer is garbled, faults that repeat, two faults at once; and
// where each must leave the station, and what the text must say of it.
enum class Left { kCarried, kAsFound, kBootloaderWithoutMark, kBootloaderMarkedUnverified };
struct FurtherCase {
  const char* command;
  const char* simFault;
  Left left;
  const char* said;  // in the text, when it fails
  bool takesTheStation = false;
};
const FurtherCase kFurtherCases[] = {
    // One answer of the read-back lost or late, or the finish's: the station is followed, the
    // chunk read once more, and the update completes.
    {"update", "delay=900@0xFA#100", Left::kCarried, nullptr},
    {"update", "drop@0xFA#200", Left::kCarried, nullptr},
    {"flash", "length=0@0xFA#50", Left::kCarried, nullptr},
    {"flash", "drop@0xFD", Left::kCarried, nullptr},
    {"update", "delay=3000@0xFD", Left::kCarried, nullptr},
    // Its second reading lost too, or a difference in the data: the verification fails.
    {"update", "drop@0xFA#200*2", Left::kBootloaderWithoutMark,
     "\nDie Travonix ist im Bootloader ohne gültige Firmware."},
    {"flash", "flip=0x4001A000:3@0xFB#1400,delay=900@0xFA#100", Left::kBootloaderWithoutMark,
     "\nDie Travonix ist im Bootloader ohne gültige Firmware."},
    // The mark cannot be dropped: the text says that it stands on an unverified firmware.
    {"update", "delay=900@0xFA#100*2,refuse@0x02#2", Left::kBootloaderMarkedUnverified,
     "\nDie Travonix ist im Bootloader; ihre Firmware ist als gültig markiert, aber nicht "
     "geprüft. \"tvxboot update --force\" schreibt sie neu."},
    {"update", "corrupt=0@0x02", Left::kCarried, nullptr},
    {"flash", "length=0@0x02", Left::kCarried, nullptr},
    {"update", "refuse@0xF8#3*0", Left::kAsFound,
     "Die Sektorliste der Travonix konnte nicht gelesen werden; die Verbindung zur Station ist "
     "gestört.\nDie Travonix läuft wieder mit ihrer bisherigen Firmware 1.08."},
    {"flash", "length=1@0xF8#10*0", Left::kAsFound,
     "\nDie Travonix läuft wieder mit ihrer bisherigen Firmware 1.08."},
    // Gone with the reset unanswered: whether it dropped its mark, nobody knows.
    {"update", "vanish@0x02", Left::kAsFound,
     "\nDie Travonix antwortet nicht mehr; ihre Firmware ist unverändert, aber vielleicht nicht "
     "als gültig markiert."},
    // Gone after it answered the reset: it did.
    {"update", "nocomeback@0x02", Left::kBootloaderWithoutMark,
     "\nDie Travonix antwortet nicht mehr; ihre Firmware ist unverändert, aber nicht als gültig "
     "markiert.",
     true},
};

void PrintTo(const FurtherCase& c, std::ostream* out) {
  *out << c.command << " " << c.simFault;
}

class FurtherFaults : public FaultMatrixTool, public ::testing::WithParamInterface<FurtherCase> {};

TEST_P(FurtherFaults, LeaveTheStationWhereTheTextSaysItIs) {
  const FurtherCase& c = GetParam();
  const MatrixPhase phase{"any", ""};
  const MatrixFault fault{c.simFault, c.simFault, c.takesTheStation};
  const Ran ran = Try(c.command, phase, fault, c.simFault, "instant");
  const StationFolder& station = ran.after;
  switch (c.left) {
    case Left::kCarried:
      EXPECT_EQ(ran.ended.code, 0) << ran.ended.err;
      break;
    case Left::kAsFound:
      EXPECT_TRUE(station.mode == "application" && station.valid && station.version == 0x0108)
          << station.mode;
      break;
    case Left::kBootloaderWithoutMark:
      EXPECT_TRUE(station.mode == "bootloader" && !station.valid) << station.mode;
      break;
    case Left::kBootloaderMarkedUnverified:
      EXPECT_TRUE(station.mode == "bootloader" && station.valid) << station.mode;
      break;
  }
  if (c.said != nullptr) {
    EXPECT_EQ(ran.ended.code, 1);
    EXPECT_NE(ran.ended.err.find(c.said), std::string::npos) << ran.ended.err;
  }
}

std::string FurtherCaseName(const ::testing::TestParamInfo<FurtherCase>& param) {
  return CamelName(param.param.command) + std::to_string(param.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, FurtherFaults, ::testing::ValuesIn(kFurtherCases), FurtherCaseName);

// A station whose unchecked firmware kept its valid mark starts it when it is next powered up,
// and then shows the carried version: a plain update takes it for up to date. The text names
// the update that rewrites it.
TEST_F(FaultMatrixTool, AStationLeftWithAnUncheckedValidFirmwareIsToldTheUpdateThatRewritesIt) {
  ASSERT_EQ(Sim("list").code, 0);
  const Outcome failed = Sim("--sim-fault delay=900@0xFA#100*2,refuse@0x02#2 update");
  ASSERT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("aber nicht geprüft. \"tvxboot update --force\" schreibt sie neu."),
            std::string::npos)
      << failed.err;
  // Powered up again.
  for (const auto& entry : std::filesystem::directory_iterator(Stations())) {
    if (!entry.is_directory()) continue;
    const auto file = entry.path() / "station.json";
    auto state = nlohmann::json::parse(tvx::testing::ReadFile(file));
    ASSERT_TRUE(state["firmwareValid"].get<bool>());
    state["mode"] = "application";
    std::ofstream(file) << state.dump(2);
  }
  const Outcome plain = Sim("update");
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.out.find("nicht erforderlich"), std::string::npos) << plain.out;
  ASSERT_EQ(Sim("update --force").code, 0);
  const StationFolder after = StationFolder::Read(Stations());
  const std::vector<uint8_t> carried = CarriedImage(after.flash.size());
  ASSERT_GE(after.flash.size(), carried.size());
  size_t differing = 0;
  for (size_t i = 0; i < carried.size(); ++i)
    differing += carried[i] != 0xFF && static_cast<uint8_t>(after.flash[i]) != carried[i];
  EXPECT_EQ(differing, 0u);
}

std::string ToolCaseName(const ::testing::TestParamInfo<ToolMatrixParam>& param) {
  return CamelName(std::get<0>(param.param)) + "_" + CamelName(std::get<1>(param.param).name) +
         "_" + CamelName(std::get<2>(param.param).name);
}

// Every case of the table where the fault has something to act on, through both commands.
std::vector<ToolMatrixParam> ToolMatrixParams() {
  std::vector<ToolMatrixParam> cases;
  for (const char* command : {"flash", "update"}) {
    for (const auto& [phase, fault] : tvx::testing::MatrixParams())
      cases.emplace_back(command, phase, fault);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCase, FaultMatrix, ::testing::ValuesIn(ToolMatrixParams()),
                         ToolCaseName);

}  // namespace
}  // namespace tvx::cli::testing
