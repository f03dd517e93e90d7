#include "platform/hidraw/AccessAdvice.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/HidBackend.h"
#include "platform/hidraw/SysfsHid.h"
#include "platform/hidraw/UdevRule.h"

namespace tvx::platform::hidraw {

namespace {

namespace fs = std::filesystem;

constexpr char kRuleName[] = "70-tvx-bootloader.rules";
// Where udev reads its rules; a name in an earlier folder hides the same name in later ones.
constexpr const char* kRuleFolders[] = {"etc/udev/rules.d", "run/udev/rules.d",
                                        "usr/local/lib/udev/rules.d", "usr/lib/udev/rules.d",
                                        "lib/udev/rules.d"};
constexpr char kApplyRules[] =
    "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw";
constexpr uint32_t kReadWrite = 6;
constexpr size_t kMaxAclBytes = 64 * 1024;
constexpr size_t kMaxUdevDataBytes = 256 * 1024;

std::string Refusal(const std::string& node) {
  return "Keine Berechtigung für " + node + ".";
}

std::string RuleMissing() {
  return "Die udev-Regel " + std::string(kRuleName) +
         " fehlt (weder in /etc/udev/rules.d noch in /usr/lib/udev/rules.d). Einrichten mit:\n"
         "echo '" +
         std::string(kUdevRule) + "' | sudo tee /etc/udev/rules.d/" + kRuleName + " && " +
         kApplyRules;
}

// The folder, as the system names it, whose rule file udev reads.
std::optional<std::string> RuleFolder(const fs::path& systemRoot) {
  for (const char* folder : kRuleFolders) {
    std::error_code ec;
    if (fs::is_regular_file(systemRoot / folder / kRuleName, ec)) return "/" + std::string(folder);
  }
  return std::nullopt;
}

struct NodeFacts {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;
  std::optional<uint32_t> rdev;  // of a character device
  std::vector<AclEntry> acl;     // empty without an extended ACL
};

std::vector<AclEntry> ReadAcl(const fs::path& node) {
  constexpr char kName[] = "system.posix_acl_access";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t size = ::getxattr(node.c_str(), kName, nullptr, 0);
    if (size <= 0 || static_cast<size_t>(size) > kMaxAclBytes) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const ssize_t read = ::getxattr(node.c_str(), kName, bytes.data(), bytes.size());
    if (read < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (read <= 0) return {};
    bytes.resize(static_cast<size_t>(read));
    return ParsePosixAcl(bytes).value_or(std::vector<AclEntry>{});
  }
  return {};
}

std::optional<NodeFacts> ReadFacts(const fs::path& node) {
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0) return std::nullopt;
  NodeFacts facts;
  facts.uid = status.st_uid;
  facts.gid = status.st_gid;
  facts.mode = status.st_mode & 07777;
  if (S_ISCHR(status.st_mode)) facts.rdev = static_cast<uint32_t>(status.st_rdev);
  facts.acl = ReadAcl(node);
  return facts;
}

uint16_t AclMask(const std::vector<AclEntry>& acl) {
  for (const AclEntry& entry : acl) {
    if (entry.tag == AclEntry::kMask) return entry.perm;
  }
  return 7;
}

bool ReadsAndWrites(uint32_t perm) {
  return (perm & kReadWrite) == kReadWrite;
}

uint32_t Masked(uint16_t perm, uint16_t mask) {
  return static_cast<uint32_t>(perm) & static_cast<uint32_t>(mask);
}

// Whether owner, mode and ACL let the asker read and write, checked as the kernel does.
bool Grants(const NodeFacts& facts, const Asker& asker) {
  if (asker.uid == 0) return true;
  if (asker.uid == facts.uid) return ReadsAndWrites(facts.mode >> 6);
  const auto member = [&](uint32_t gid) {
    return std::find(asker.groups.begin(), asker.groups.end(), gid) != asker.groups.end();
  };
  if (facts.acl.empty()) {
    return ReadsAndWrites(member(facts.gid) ? facts.mode >> 3 : facts.mode);
  }
  const uint16_t mask = AclMask(facts.acl);
  for (const AclEntry& entry : facts.acl) {
    if (entry.tag == AclEntry::kUser && entry.id == asker.uid) {
      return ReadsAndWrites(Masked(entry.perm, mask));
    }
  }
  bool matched = false;
  for (const AclEntry& entry : facts.acl) {
    if ((entry.tag == AclEntry::kGroupObj && member(facts.gid)) ||
        (entry.tag == AclEntry::kGroup && member(entry.id))) {
      matched = true;
      if (ReadsAndWrites(Masked(entry.perm, mask))) return true;
    }
  }
  if (matched) return false;
  for (const AclEntry& entry : facts.acl) {
    if (entry.tag == AclEntry::kOther) return ReadsAndWrites(entry.perm);
  }
  return ReadsAndWrites(facts.mode);
}

std::string FactsText(const std::string& node, const NodeFacts& facts, const NameOf& nameOf) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", facts.mode);
  std::string text = node + ": Besitzer " + nameOf(false, facts.uid) + ", Gruppe " +
                     nameOf(true, facts.gid) + ", Modus " + mode;
  const uint16_t mask = AclMask(facts.acl);
  std::string granted;
  for (const AclEntry& entry : facts.acl) {
    if (!ReadsAndWrites(Masked(entry.perm, mask))) continue;
    if (entry.tag == AclEntry::kUser) {
      granted += (granted.empty() ? "" : ", ") + nameOf(false, entry.id);
    } else if (entry.tag == AclEntry::kGroup) {
      granted += (granted.empty() ? "Gruppe " : ", Gruppe ") + nameOf(true, entry.id);
    }
  }
  return text + (granted.empty() ? ", keine ACL-Freigabe" : ", ACL-Freigabe für " + granted);
}

// Whether udev has applied a uaccess rule to the node: its database entry carries the tag.
bool TaggedForSeat(const RefusedNode& where, const std::optional<NodeFacts>& facts) {
  std::string numbers;
  if (const auto dev = ReadSmallFile(where.classEntry / "dev", 64)) {
    numbers = dev->substr(0, dev->find_first_of("\r\n"));
  } else if (facts && facts->rdev) {
    numbers = std::to_string(major(*facts->rdev)) + ":" + std::to_string(minor(*facts->rdev));
  }
  if (numbers.empty()) return false;
  const auto data =
      ReadSmallFile(where.systemRoot / "run/udev/data" / ("c" + numbers), kMaxUdevDataBytes);
  if (!data) return false;
  std::string_view rest(*data);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // G: every tag the device ever had, Q: the current ones (newer udev writes both).
    if (line == "G:uaccess" || line == "Q:uaccess") return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

Asker ThisProcess() {
  Asker asker;
  asker.uid = ::geteuid();
  asker.groups.push_back(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
      asker.groups.push_back(groups[static_cast<size_t>(i)]);
  }
  return asker;
}

std::string SystemName(bool group, uint32_t id) {
  std::vector<char> buffer(16 * 1024);
  if (group) {
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      return found->gr_name;
    }
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      return found->pw_name;
    }
  }
  return std::to_string(id);
}

std::optional<std::vector<AclEntry>> ParsePosixAcl(std::span<const uint8_t> bytes) {
  const auto le16 = [&](size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
  };
  const auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(le16(at)) | (static_cast<uint32_t>(le16(at + 2)) << 16);
  };
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || le32(0) != 2) return std::nullopt;
  std::vector<AclEntry> entries;
  for (size_t at = 4; at < bytes.size(); at += 8)
    entries.push_back({le16(at), le16(at + 2), le32(at + 4)});
  return entries;
}

std::string NoAccessAdvice(const RefusedNode& where, const Asker& asker, const NameOf& nameOf) {
  const std::string node = where.devnode.string();
  const std::optional<NodeFacts> facts = ReadFacts(where.devnode);
  const std::string user = nameOf(false, asker.uid);
  if (facts && Grants(*facts, asker)) {
    return Refusal(node) + "\n" + node + " erlaubt " + user + " Lesen und Schreiben (" +
           FactsText(node, *facts, nameOf) +
           "), doch das System verweigert den Zugriff trotzdem, etwa durch eine Sandbox oder "
           "ein Sicherheitsmodul wie AppArmor.";
  }
  const std::optional<std::string> folder = RuleFolder(where.systemRoot);
  if (!folder) return Refusal(node) + "\n" + RuleMissing();
  const std::string shown = facts ? " (" + FactsText(node, *facts, nameOf) + ")" : "";
  if (!TaggedForSeat(where, facts)) {
    return Refusal(node) + "\nDie udev-Regel " + kRuleName + " liegt in " + *folder +
           ", ist aber noch nicht auf die Station angewandt" + shown + ". Anwenden mit:\n" +
           kApplyRules + "\noder die Station neu anstecken.";
  }
  return Refusal(node) + "\nDie udev-Regel " + kRuleName +
         " gibt die Station nur dem Benutzer, der an diesem Rechner angemeldet ist, nicht " + user +
         shown +
         ". Am Rechner selbst anmelden (nicht über ssh) oder bis zum nächsten Anstecken "
         "freigeben mit:\nsudo setfacl -m u:" +
         user + ":rw " + node;
}

}  // namespace tvx::platform::hidraw

namespace tvx::platform {

// The simulator's refusal on Linux: the most common cause, without looking at the machine.
std::string NoAccessText(const std::string& node) {
  return hidraw::Refusal(node) + "\n" + hidraw::RuleMissing();
}

}  // namespace tvx::platform
