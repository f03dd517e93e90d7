/*
 * Checks the Windows HID back-end against the mouse and keyboard that the WineDevicesTest fixture
 * supplies, together with its list of interfaces and a back-end. Paths found by enumeration go
 * back into Open and Hold, also in upper case, since case must not matter. A second back-end plays
 * another program and is refused whatever the first one holds. The last test needs no device and
 * checks only the texts of refusals.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "WineDevices.h"
#include "platform/win/WinHidBackend.h"
#include "platform/win/WinText.h"

namespace tvx::platform::win {
namespace {

class WinHidBackendTest : public testing::WineDevicesTest {};

// Works on its own copy, so the caller's path stays as enumerated. The lambda takes unsigned char
// because std::toupper is undefined for negative char values.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST_F(WinHidBackendTest, EnumerationGivesVendorProductAndLowerCaseDevicePaths) {
  EXPECT_NE(mouse.path.find("#vid_845e&pid_0001#"), std::string::npos) << mouse.path;
  EXPECT_NE(keyboard.path.find("#vid_845e&pid_0002#"), std::string::npos) << keyboard.path;
  std::set<std::string> distinct;
  for (const HidInterfaceInfo& info : interfaces) {
    EXPECT_EQ(info.path.rfind("\\\\?\\hid#", 0), 0u) << info.path;
    EXPECT_TRUE(std::none_of(info.path.begin(), info.path.end(), [](char c) {
      return c >= 'A' && c <= 'Z';
    })) << info.path;
    distinct.insert(info.path);
  }
  // A path listed twice would collapse in the set and leave it smaller than the list.
  EXPECT_EQ(distinct.size(), interfaces.size());
  // The same interfaces in the same order at every call.
  const std::vector<HidInterfaceInfo> again = backend->Enumerate(kHidInterfaceGuid);
  ASSERT_EQ(again.size(), interfaces.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].path, interfaces[i].path);
  }
  // A made-up interface class that no device registers, so the list must come back empty.
  const TGUID nobody{0x1c2d3e4f, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_TRUE(backend->Enumerate(nobody).empty());
}

TEST_F(WinHidBackendTest, OpensAPresentInterfaceWhateverTheCaseOfItsPath) {
  for (const std::string& path : {mouse.path, Upper(mouse.path), keyboard.path}) {
    for (const PipeAccess access : {PipeAccess::kControl, PipeAccess::kRead}) {
      std::string error;
      EXPECT_NE(backend->Open(path, access, error), nullptr) << path;
      EXPECT_EQ(error, "") << path;
    }
  }
}

TEST_F(WinHidBackendTest, RefusesWhatIsNoPresentHidInterface) {
  std::string absent = mouse.path;
  // Swaps eight characters for eight, so the path keeps its form and differs from the mouse's only
  // in the product number.
  absent.replace(absent.find("pid_0001"), 8, "pid_7777");
  // A file CreateFile would open as readily as a device.
  for (const std::string& path :
       {absent, std::string("C:\\windows\\win.ini"), std::string("\\\\?\\hid#"), std::string()}) {
    std::string error;
    EXPECT_EQ(backend->Open(path, PipeAccess::kRead, error), nullptr) << path;
    EXPECT_EQ(error, "Gerät nicht gefunden: " + path);
  }
}

// Two back-ends are two programs: what one holds, the other may neither hold nor open.
TEST_F(WinHidBackendTest, AHeldInterfaceIsRefusedToAnotherProgram) {
  const std::unique_ptr<HidBackend> other = CreateWinHidBackend();
  std::string error;
  std::optional<HidHold> held = backend->Hold(mouse.path, error);
  ASSERT_TRUE(held) << error;
  // This second hold is a temporary that ends with the statement; the refusals below show that its
  // end does not release the first one.
  EXPECT_TRUE(backend->Hold(Upper(mouse.path), error)) << "the program's own holds share";
  for (const std::string& path : {mouse.path, Upper(mouse.path)}) {
    EXPECT_FALSE(other->Hold(path, error));
    EXPECT_EQ(error, InUseText());
    // Without this, the text left by Hold would satisfy the check after Open.
    error.clear();
    EXPECT_EQ(other->Open(path, PipeAccess::kRead, error), nullptr);
    EXPECT_EQ(error, InUseText());
  }
  // A hold covers one interface, so the keyboard stays free while the mouse is held.
  EXPECT_NE(other->Open(keyboard.path, PipeAccess::kRead, error), nullptr) << error;
  held.reset();
  error.clear();
  EXPECT_NE(other->Open(mouse.path, PipeAccess::kRead, error), nullptr) << error;
}

// What Windows reports, with its code; never a word of udev.
TEST(WinHidTexts, ARefusalSaysWhatWindowsReported) {
  const std::string node =
      "\\\\?\\hid#vid_16d0&pid_0b47#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  EXPECT_EQ(NoAccessText(node), "Gerät " + node +
                                    " kann nicht geöffnet werden: Windows meldet Fehler 5 "
                                    "(Zugriff verweigert).");
  // A code without a German text of ours comes in Windows' own words.
  const std::string other = WinReportText(ERROR_NOT_READY);
  EXPECT_EQ(other.rfind("Windows meldet Fehler 21 (", 0), 0u) << other;
  // Windows' wording depends on its language, so the test asks only for some text between the
  // parentheses.
  EXPECT_GT(other.size(), std::string("Windows meldet Fehler 21 ()").size()) << other;
}

}  // namespace
}  // namespace tvx::platform::win
