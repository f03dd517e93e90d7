// A node that refuses this user: the cause as the back-end finds it out on this machine, and the
// remedy it says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/hidraw/AccessAdvice.h"
#include "platform/hidraw/HidrawBackend.h"
#include "support/FakeSysfs.h"

namespace tvx::platform::hidraw {
namespace {

namespace fs = std::filesystem;
using testing::FakeSysfs;

constexpr const char* kStationPath = "hid#vid_16d0&pid_0b47#usb-1-3.2:1.0";
constexpr const char* kApply =
    "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw";

// The packaged rule's one line, which the advice for a missing rule must quote.
std::string PackagedRule() {
  std::ifstream file(TVX_RULE_FILE);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#') return line;
  }
  return "<none>";
}

// A POSIX access ACL as the kernel keeps it: version 2, then tag, permissions, id.
std::vector<uint8_t> AclBytes(const std::vector<AclEntry>& entries) {
  std::vector<uint8_t> bytes = {2, 0, 0, 0};
  for (const AclEntry& entry : entries) {
    const uint8_t raw[8] = {
        static_cast<uint8_t>(entry.tag),      static_cast<uint8_t>(entry.tag >> 8),
        static_cast<uint8_t>(entry.perm),     static_cast<uint8_t>(entry.perm >> 8),
        static_cast<uint8_t>(entry.id),       static_cast<uint8_t>(entry.id >> 8),
        static_cast<uint8_t>(entry.id >> 16), static_cast<uint8_t>(entry.id >> 24)};
    bytes.insert(bytes.end(), raw, raw + 8);
  }
  return bytes;
}

// The node as a plain file the test owns; the asker is somebody else, in none of its groups.
class AdviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs.AddUsb({});
    FakeSysfs::Write(Node(), "");
    ASSERT_EQ(::chmod(Node().c_str(), 0600), 0);
    struct stat status {};
    ASSERT_EQ(::stat(Node().c_str(), &status), 0);
    owner = status.st_uid;
    group = status.st_gid;
    asker = {owner + 1, {group + 1}};
  }

  fs::path Node() const { return sysfs.DevRoot() / "hidraw3"; }
  std::string User(uint32_t uid) const { return "u" + std::to_string(uid); }
  std::string Group(uint32_t gid) const { return "g" + std::to_string(gid); }

  void Rule(const std::string& folder) const {
    fs::create_directories(sysfs.SystemRoot() / folder);
    FakeSysfs::Write(sysfs.SystemRoot() / folder / "70-tvx-bootloader.rules", PackagedRule());
  }
  // udev's database entry of the node, as udevd writes it once a rule tagged it.
  void Tagged() const {
    fs::create_directories(sysfs.SystemRoot() / "run/udev/data");
    FakeSysfs::Write(sysfs.SystemRoot() / "run/udev/data/c242:3",
                     "I:123456\nE:ID_VENDOR=16d0\nG:uaccess\nQ:uaccess\nV:1\n");
  }
  bool SetAcl(const std::vector<AclEntry>& entries) const {
    const std::vector<uint8_t> bytes = AclBytes(entries);
    return ::setxattr(Node().c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) ==
           0;
  }

  // Opens the station once as this asker, the node refusing with openError.
  std::string Refusal(int openError = EACCES) {
    HidrawConfig config;
    config.sysfsRoot = sysfs.SysRoot().string();
    config.devRoot = sysfs.DevRoot().string();
    config.systemRoot = sysfs.SystemRoot().string();
    config.lockRoot = sysfs.LockRoot().string();
    config.accessRetryMs = 0;
    config.open = [openError](const char*, int) {
      errno = openError;
      return -1;
    };
    config.asker = [this] { return asker; };
    config.nameOf = [this](bool isGroup, uint32_t id) { return isGroup ? Group(id) : User(id); };
    std::string error;
    EXPECT_EQ(CreateHidrawBackend(config)->Open(kStationPath, PipeAccess::kControl, error),
              nullptr);
    return error;
  }

  std::string Facts(const std::string& mode, const std::string& acl) const {
    return Node().string() + ": Besitzer " + User(owner) + ", Gruppe " + Group(group) + ", Modus " +
           mode + ", " + acl;
  }

  FakeSysfs sysfs;
  uint32_t owner = 0;
  uint32_t group = 0;
  Asker asker;
};

TEST_F(AdviceTest, EachCauseGetsItsOwnRemedy) {
  const std::string refused = "Keine Berechtigung für " + Node().string() + ".\n";
  const std::string me = User(owner + 1);
  struct Case {
    const char* name;
    std::vector<const char*> rules;  // folders holding the rule
    bool tagged;
    mode_t mode;
    std::vector<uint32_t> groups;  // the asker's
    std::string said;
  } cases[] = {
      {"no rule anywhere",
       {},
       false,
       0600,
       {group + 1},
       refused +
           "Die udev-Regel 70-tvx-bootloader.rules fehlt (weder in /etc/udev/rules.d noch in "
           "/usr/lib/udev/rules.d). Einrichten mit:\necho '" +
           PackagedRule() + "' | sudo tee /etc/udev/rules.d/70-tvx-bootloader.rules && " + kApply},
      // The package's place, the rule never applied: udev was not told, or the station was
      // plugged in before.
      {"rule not applied",
       {"usr/lib/udev/rules.d"},
       false,
       0600,
       {group + 1},
       refused +
           "Die udev-Regel 70-tvx-bootloader.rules liegt in /usr/lib/udev/rules.d, ist aber "
           "noch nicht auf die Station angewandt (" +
           Facts("0600", "keine ACL-Freigabe") + "). Anwenden mit:\n" + kApply +
           "\noder die Station neu anstecken."},
      // The one in /etc hides the package's, as it does for udev.
      {"rule in both places",
       {"usr/lib/udev/rules.d", "etc/udev/rules.d"},
       false,
       0600,
       {group + 1},
       refused +
           "Die udev-Regel 70-tvx-bootloader.rules liegt in /etc/udev/rules.d, ist aber noch "
           "nicht auf die Station angewandt (" +
           Facts("0600", "keine ACL-Freigabe") + "). Anwenden mit:\n" + kApply +
           "\noder die Station neu anstecken."},
      // Applied, but the user at the seat is somebody else, or nobody: logged in over ssh.
      {"rule applied, not at the seat",
       {"lib/udev/rules.d"},
       true,
       0600,
       {group + 1},
       refused +
           "Die udev-Regel 70-tvx-bootloader.rules gibt die Station nur dem Benutzer, der an "
           "diesem Rechner angemeldet ist, nicht " +
           me + " (" + Facts("0600", "keine ACL-Freigabe") +
           "). Am Rechner selbst anmelden (nicht über ssh) oder bis zum nächsten Anstecken "
           "freigeben mit:\nsudo setfacl -m u:" +
           me + ":rw " + Node().string()},
      // Open to the asker by its group: something other than the file's rights refuses.
      {"the node's group lets the asker in",
       {},
       false,
       0660,
       {group + 7, group},
       refused + Node().string() + " erlaubt " + me + " Lesen und Schreiben (" +
           Facts("0660", "keine ACL-Freigabe") +
           "), doch das System verweigert den Zugriff trotzdem, etwa durch eine Sandbox oder "
           "ein Sicherheitsmodul wie AppArmor."},
      // Readable by the group is not enough: the station is written.
      {"the node's group may only read",
       {"etc/udev/rules.d"},
       true,
       0640,
       {group},
       refused +
           "Die udev-Regel 70-tvx-bootloader.rules gibt die Station nur dem Benutzer, der an "
           "diesem Rechner angemeldet ist, nicht " +
           me + " (" + Facts("0640", "keine ACL-Freigabe") +
           "). Am Rechner selbst anmelden (nicht über ssh) oder bis zum nächsten Anstecken "
           "freigeben mit:\nsudo setfacl -m u:" +
           me + ":rw " + Node().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sysfs.SystemRoot());
    for (const char* folder : c.rules)
      Rule(folder);
    if (c.tagged) Tagged();
    ASSERT_EQ(::chmod(Node().c_str(), c.mode), 0);
    asker.groups = c.groups;
    EXPECT_EQ(Refusal(), c.said);
  }
}

// The user at the seat gets the node by an ACL entry, which only counts within the mask.
TEST_F(AdviceTest, TheAclDecidesWithinItsMask) {
  Rule("usr/lib/udev/rules.d");
  Tagged();
  const uint32_t me = owner + 1;
  const uint32_t seat = owner + 2;
  const auto acl = [&](uint32_t user, uint16_t mask) {
    return std::vector<AclEntry>{{AclEntry::kUserObj, 6, 0},
                                 {AclEntry::kUser, 6, user},
                                 {AclEntry::kGroupObj, 0, 0},
                                 {AclEntry::kMask, mask, 0},
                                 {AclEntry::kOther, 0, 0}};
  };
  if (!SetAcl(acl(seat, 6))) GTEST_SKIP() << "no POSIX ACLs where the test's files are";
  const std::string refused = "Keine Berechtigung für " + Node().string() + ".\n";
  const std::string notAtSeat =
      "Die udev-Regel 70-tvx-bootloader.rules gibt die Station nur dem Benutzer, der an diesem "
      "Rechner angemeldet ist, nicht " +
      User(me) + " (";
  const std::string remedy =
      "). Am Rechner selbst anmelden (nicht über ssh) oder bis zum nächsten Anstecken "
      "freigeben mit:\nsudo setfacl -m u:" +
      User(me) + ":rw " + Node().string();
  const struct {
    const char* name;
    std::vector<AclEntry> acl;
    std::string said;
  } cases[] = {
      {"given to the user at the seat", acl(seat, 6),
       refused + notAtSeat + Facts("0660", "ACL-Freigabe für " + User(seat)) + remedy},
      {"given to the asker", acl(me, 6),
       refused + Node().string() + " erlaubt " + User(me) + " Lesen und Schreiben (" +
           Facts("0660", "ACL-Freigabe für " + User(me)) +
           "), doch das System verweigert den Zugriff trotzdem, etwa durch eine Sandbox oder "
           "ein Sicherheitsmodul wie AppArmor."},
      {"given to the asker, but masked to reading", acl(me, 4),
       refused + notAtSeat + Facts("0640", "keine ACL-Freigabe") + remedy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetAcl(c.acl));
    EXPECT_EQ(Refusal(), c.said);
  }
}

TEST_F(AdviceTest, ABusyNodeIsInUse) {
  EXPECT_EQ(Refusal(EBUSY), InUseText());
}

TEST(PosixAcl, OnlyVersion2InWholeEntriesIsAnAcl) {
  const std::vector<AclEntry> entries = {{AclEntry::kUserObj, 6, 0xFFFFFFFF},
                                         {AclEntry::kUser, 6, 0x01020304}};
  EXPECT_EQ(ParsePosixAcl(AclBytes(entries)), entries);
  std::vector<uint8_t> cut = AclBytes(entries);
  cut.pop_back();
  std::vector<uint8_t> version3 = AclBytes(entries);
  version3[0] = 3;
  for (const std::vector<uint8_t>& bytes : {cut, version3, std::vector<uint8_t>{2, 0, 0}}) {
    EXPECT_EQ(ParsePosixAcl(bytes), std::nullopt);
  }
}

}  // namespace
}  // namespace tvx::platform::hidraw
