#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tvx::platform::hidraw {

// Who asks for a node: the effective user and every group of the process.
struct Asker {
  uint32_t uid = 0;
  std::vector<uint32_t> groups;
};
Asker ThisProcess();

// The name of a user (group false) or a group; its number where the system knows none.
using NameOf = std::function<std::string(bool group, uint32_t id)>;
std::string SystemName(bool group, uint32_t id);

// One entry of a POSIX access ACL as the kernel keeps it in system.posix_acl_access.
struct AclEntry {
  enum Tag : uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20
  };
  uint16_t tag = 0;
  uint16_t perm = 0;  // 4 read, 2 write, 1 execute
  uint32_t id = 0;    // of kUser and kGroup
  bool operator==(const AclEntry&) const = default;
};
// nullopt when the bytes are no ACL of version 2.
std::optional<std::vector<AclEntry>> ParsePosixAcl(std::span<const uint8_t> bytes);

// What the system shows of the node that refused, and where: every path is rooted so that a
// test can lay out each case.
struct RefusedNode {
  std::filesystem::path systemRoot;  // holds etc/udev/rules.d, usr/lib/udev/rules.d, run/udev
  std::filesystem::path devnode;
  std::filesystem::path classEntry;  // sysfs class/hidraw/hidrawN: its dev names the numbers
};

// The message of a node that refused this user: the cause as it is found on this machine
// (the udev rule missing, not applied to the node, giving it to the user at the seat only, or
// the node open to the user and refused all the same) and its remedy as commands.
std::string NoAccessAdvice(const RefusedNode& node, const Asker& asker, const NameOf& nameOf);

}  // namespace tvx::platform::hidraw
