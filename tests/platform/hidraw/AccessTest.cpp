// A node that refuses this user: the cause as the back-end finds it out on this machine, and the
// remedy it says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

// Whether udev applied the rule, from its database entry of the node's numbers: sysfs names
// them, or else the node itself when it is a character device.
TEST_F(AdviceTest, UdevsEntryOfTheNodesNumbersTellsWhetherTheRuleWasApplied) {
  // A character device that refuses others' writing, for a node that has no sysfs numbers.
  struct stat device {};
  const bool haveDevice = ::stat("/dev/kmsg", &device) == 0 && S_ISCHR(device.st_mode) &&
                          (device.st_mode & 060) != 060 && (device.st_mode & 06) != 06;
  const std::string deviceNumbers = haveDevice ? std::to_string(major(device.st_rdev)) + ":" +
                                                     std::to_string(minor(device.st_rdev))
                                               : "";
  const std::string applied = "gibt die Station nur dem Benutzer, der an diesem Rechner";
  const std::string notApplied = "ist aber noch nicht auf die Station angewandt";
  const struct {
    const char* name;
    bool sysfsNumbers;   // the class entry has its dev
    bool nodeIsDevice;   // the node is /dev/kmsg, else a plain file
    std::string entry;   // the name of udev's entry
    std::string data;
    bool tagged;
  } cases[] = {
      {"tagged", true, false, "c242:3", "I:1\nG:uaccess\nQ:uaccess\n", true},
      {"only the older udev's tag, at the very end", true, false, "c242:3", "I:1\nG:uaccess",
       true},
      {"other tags only", true, false, "c242:3", "I:1\nE:ID_VENDOR=16d0\nG:seat\nQ:seat\n",
       false},
      {"no numbers: a plain file has none", false, false, "c0:0", "G:uaccess\n", false},
      {"the node's own numbers", false, true, "c" + deviceNumbers, "G:uaccess\n", true},
  };
  Rule("usr/lib/udev/rules.d");
  const fs::path classDev = sysfs.SysRoot() / "class/hidraw/hidraw3/dev";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nodeIsDevice && !haveDevice) continue;
    fs::remove_all(sysfs.SystemRoot() / "run");
    fs::create_directories(sysfs.SystemRoot() / "run/udev/data");
    FakeSysfs::Write(sysfs.SystemRoot() / "run/udev/data" / c.entry, c.data);
    if (c.sysfsNumbers) {
      FakeSysfs::Write(classDev, "242:3\n");
    } else {
      fs::remove(classDev);
    }
    fs::remove(Node());
    if (c.nodeIsDevice) {
      fs::create_symlink("/dev/kmsg", Node());
    } else {
      FakeSysfs::Write(Node(), "");
      ASSERT_EQ(::chmod(Node().c_str(), 0600), 0);
    }
    const std::string said = Refusal();
    EXPECT_NE(said.find(c.tagged ? applied : notApplied), std::string::npos) << said;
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
  const std::string allowed = "), doch das System verweigert den Zugriff trotzdem, etwa durch "
                              "eine Sandbox oder ein Sicherheitsmodul wie AppArmor.";
  const uint32_t mine = group + 1;  // the asker's group, not the file's
  const struct {
    const char* name;
    std::vector<AclEntry> acl;
    std::vector<uint32_t> groups;  // the asker's
    std::string said;
  } cases[] = {
      {"given to the user at the seat", acl(seat, 6), {mine},
       refused + notAtSeat + Facts("0660", "ACL-Freigabe für " + User(seat)) + remedy},
      {"given to the asker", acl(me, 6), {mine},
       refused + Node().string() + " erlaubt " + User(me) + " Lesen und Schreiben (" +
           Facts("0660", "ACL-Freigabe für " + User(me)) + allowed},
      {"given to the asker, but masked to reading", acl(me, 4), {mine},
       refused + notAtSeat + Facts("0640", "keine ACL-Freigabe") + remedy},
      {"given to the asker's group",
       {{AclEntry::kUserObj, 6, 0},
        {AclEntry::kGroupObj, 0, 0},
        {AclEntry::kGroup, 6, mine},
        {AclEntry::kMask, 6, 0},
        {AclEntry::kOther, 0, 0}},
       {mine},
       refused + Node().string() + " erlaubt " + User(me) + " Lesen und Schreiben (" +
           Facts("0660", "ACL-Freigabe für Gruppe " + Group(mine)) + allowed},
      // A group entry that matches decides: others' rights no longer count, as in the kernel.
      {"the asker's group may only read, others may write",
       {{AclEntry::kUserObj, 6, 0},
        {AclEntry::kGroupObj, 0, 0},
        {AclEntry::kGroup, 4, mine},
        {AclEntry::kMask, 6, 0},
        {AclEntry::kOther, 6, 0}},
       {mine},
       refused + notAtSeat + Facts("0666", "keine ACL-Freigabe") + remedy},
      {"the file's group may not, others may",
       {{AclEntry::kUserObj, 6, 0},
        {AclEntry::kGroupObj, 0, 0},
        {AclEntry::kMask, 6, 0},
        {AclEntry::kOther, 6, 0}},
       {group},
       refused + notAtSeat + Facts("0666", "keine ACL-Freigabe") + remedy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetAcl(c.acl));
    asker.groups = c.groups;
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
  // The header alone is an ACL without entries.
  EXPECT_EQ(ParsePosixAcl(AclBytes({})), std::vector<AclEntry>{});
}

TEST(ThisProcess, TheEffectiveUserWithTheEffectiveGroupAndEverySupplementaryOne) {
  const Asker asker = ThisProcess();
  EXPECT_EQ(asker.uid, ::geteuid());
  std::vector<gid_t> supplementary(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  supplementary.resize(static_cast<size_t>(
      std::max(::getgroups(static_cast<int>(supplementary.size()), supplementary.data()), 0)));
  std::vector<uint32_t> expected = {::getegid()};
  expected.insert(expected.end(), supplementary.begin(), supplementary.end());
  EXPECT_EQ(asker.groups, expected);

  // A process that surely has supplementary groups: a child given some, where that is allowed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t given[] = {4242, 4343};
    if (::setgroups(2, given) != 0) ::_exit(77);
    const std::vector<uint32_t> all = {::getegid(), 4242, 4343};
    ::_exit(ThisProcess().groups == all ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this process may not give a child groups";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's groups were not all asked with";
}

// Users and groups by their own tables: an id that names somebody else, or nobody, in the other
// table shows which one was asked.
TEST(SystemName, TheSystemsNameOfAUserOrAGroupElseTheNumber) {
  const auto userName = [](uint32_t id) {
    const passwd* entry = ::getpwuid(id);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(id);
  };
  const auto groupName = [](uint32_t id) {
    const group* entry = ::getgrgid(id);
    return entry != nullptr ? std::string(entry->gr_name) : std::to_string(id);
  };
  // A known user whose number names another group, or none; and the other way round.
  std::vector<uint32_t> users;
  std::vector<uint32_t> groups;
  ::setpwent();
  while (const passwd* entry = ::getpwent())
    users.push_back(entry->pw_uid);
  ::endpwent();
  ::setgrent();
  while (const group* entry = ::getgrent())
    groups.push_back(entry->gr_gid);
  ::endgrent();
  const auto differs = [&](uint32_t id) { return userName(id) != groupName(id); };
  std::optional<uint32_t> user;
  std::optional<uint32_t> groupId;
  if (const auto found = std::find_if(users.begin(), users.end(), differs); found != users.end())
    user = *found;
  if (const auto found = std::find_if(groups.begin(), groups.end(), differs); found != groups.end())
    groupId = *found;
  if (!user || !groupId) GTEST_SKIP() << "no user and group that differ in this system's tables";
  EXPECT_EQ(SystemName(false, *user), userName(*user));
  EXPECT_EQ(SystemName(true, *user), groupName(*user));
  EXPECT_EQ(SystemName(false, *groupId), userName(*groupId));
  EXPECT_EQ(SystemName(true, *groupId), groupName(*groupId));
  constexpr uint32_t kNobodyKnows = 3999999999u;
  ASSERT_EQ(::getpwuid(kNobodyKnows), nullptr);
  EXPECT_EQ(SystemName(false, kNobodyKnows), "3999999999");
  EXPECT_EQ(SystemName(true, kNobodyKnows), "3999999999");
}

}  // namespace
}  // namespace tvx::platform::hidraw
