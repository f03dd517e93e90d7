/*
 * Reports hidraw interfaces that come and go, by comparing successive sysfs scans and by reading
 * remove uevents from a netlink socket. Wait sleeps until the socket is readable, the caller is
 * woken or time runs out; Check then drains the socket and rescans. Both steps share two lists:
 * the entries last known to be present, and those announced as removed that sysfs may still show.
 * Arrivals come from rescans alone. There is no lock, so calls that touch these lists must not
 * overlap.
 */
#include "platform/hidraw/HotplugMonitor.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/Deadline.h"

namespace tvx::platform::hidraw {

namespace {

// The kernel sends at most a 2 KiB environment per uevent.
constexpr size_t kMessageBytes = 8192;
// Leaves the rest of a flood for the next check, which follows at once while the socket is
// readable, so that one check always ends.
constexpr int kMaxMessagesPerCheck = 256;
// nl_groups is a bit mask; this bit selects the group the kernel itself sends uevents to.
constexpr uint32_t kKernelUeventGroup = 1;

// An empty result means no socket, which the watcher treats as rescans only.
UniqueFd OpenUeventSocket() {
  UniqueFd fd(
      ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!fd.Valid()) return {};
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  // nl_pid is left at 0, so the kernel assigns a unique address to the socket.
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  return fd;
}

// The pointer leads into the caller's span and is valid only as long as its entries stay in place.
const HidrawEntry* FindPath(std::span<const HidrawEntry> entries, const std::string& path) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const HidrawEntry& entry) { return entry.path == path; });
  return it == entries.end() ? nullptr : &*it;
}

// The node name alone is not enough: a device that returns may get hidraw3 again, but under a new
// HID node, say one ending in .0006 instead of .0005.
bool SameNode(const HidrawEntry& a, const HidrawEntry& b) {
  return a.node == b.node && a.hidNode == b.hidNode;
}

// An empty hidNode matches any HID node, leaving the node name to decide.
bool Matches(const RemovedNode& removed, const HidrawEntry& entry) {
  return entry.node == removed.node &&
         (removed.hidNode.empty() || entry.hidNode == removed.hidNode);
}

std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<DeviceNotice> DiffScans(std::span<const HidrawEntry> before,
                                    std::span<const HidrawEntry> after) {
  std::vector<DeviceNotice> notices;
  for (const HidrawEntry& old : before) {
    const HidrawEntry* now = FindPath(after, old.path);
    if (now == nullptr || !SameNode(*now, old)) {
      notices.push_back({DeviceNotice::Kind::kRemoval, old.path});
    }
  }
  // The same test from the other side: a path that moved from hidraw3 to hidraw4 gave a removal
  // above and gives an arrival here.
  for (const HidrawEntry& now : after) {
    const HidrawEntry* old = FindPath(before, now.path);
    if (old == nullptr || !SameNode(*old, now)) {
      notices.push_back({DeviceNotice::Kind::kArrival, now.path});
    }
  }
  return notices;
}

std::optional<RemovedNode> RemovedHidraw(const Uevent& event) {
  if (event.subsystem != "hidraw" || event.action != "remove") return std::nullopt;
  RemovedNode removed;
  // Taking the last component makes "hidraw3" and "/dev/hidraw3" equal; without a DEVNAME the end
  // of DEVPATH serves instead.
  removed.node = LastComponent(event.devname.empty() ? event.devpath : event.devname);
  if (removed.node.empty()) return std::nullopt;
  // DEVPATH ends in <HID node>/hidraw/<node>: it tells an old node from a new one that took
  // the same minor since.
  std::string_view devpath = event.devpath;
  // For ".../0003:16D0:0B47.0005/hidraw/hidraw3" the first cut leaves ".../hidraw/", the second
  // leaves the HID node at the end. In any other shape hidNode stays empty.
  if (LastComponent(devpath) == removed.node) {
    devpath.remove_suffix(removed.node.size());
    if (devpath.ends_with("/hidraw/")) {
      devpath.remove_suffix(std::string_view("/hidraw/").size());
      removed.hidNode = LastComponent(devpath);
    }
  }
  return removed;
}

HidrawWatcher::HidrawWatcher(std::filesystem::path sysfsRoot, bool listenKernel)
    : sysfsRoot_(std::move(sysfsRoot)) {
  // The socket first: a change right after the scan is then never missed.
  if (listenKernel) socket_ = OpenUeventSocket();
  if (socket_.Valid()) buffer_.resize(kMessageBytes);
  known_ = ScanHidraw(sysfsRoot_);
}

bool HidrawWatcher::Wait(Event& wake, uint32_t timeoutMs) {
  pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {socket_.Get(), POLLIN, 0}};
  // Without a socket only the wake event is polled.
  const int ready = poll(fds, socket_.Valid() ? 2 : 1, Deadline(timeoutMs).RemainingForPoll());
  if (ready > 0 && fds[0].revents != 0) wake.TryConsume();
  // True means that uevents are waiting; a wake, a timeout and a poll error all give false.
  // Nothing is read here, so the socket stays readable until Check drains it.
  return ready > 0 && socket_.Valid() && fds[1].revents != 0;
}

void HidrawWatcher::Check(std::vector<DeviceNotice>& notices) {
  try {
    // Draining comes first so that an announced removal has left known_ before the scan is
    // compared with it.
    Drain(notices);
    Rescan(notices);
  } catch (...) {
    // Out of memory: the next check compares against the last complete scan.
  }
}

void HidrawWatcher::OnUevent(const Uevent& event, std::vector<DeviceNotice>& notices) {
  const std::optional<RemovedNode> removed = RemovedHidraw(event);
  if (!removed) return;
  const auto it = std::find_if(known_.begin(), known_.end(),
                               [&](const HidrawEntry& entry) { return Matches(*removed, entry); });
  // Unknown or already reported as removed: a second notice would be a duplicate.
  if (it == known_.end()) return;
  notices.push_back({DeviceNotice::Kind::kRemoval, it->path});
  // Stores the entry's own HID node, since the event's may be empty and would then also hide a new
  // device on the same node name.
  removed_.push_back({it->node, it->hidNode});
  known_.erase(it);
}

void HidrawWatcher::Drain(std::vector<DeviceNotice>& notices) {
  for (int i = 0; i < kMaxMessagesPerCheck && socket_.Valid(); ++i) {
    sockaddr_nl sender{};
    iovec part{buffer_.data(), buffer_.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(socket_.Get(), &message, MSG_DONTWAIT);
    if (n < 0) {
      // ENOBUFS: messages were lost; the rescan finds what they said.
      if (errno == EINTR || errno == ENOBUFS) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // A socket that keeps failing would keep the notifier busy: go on with rescans alone.
      socket_.Reset();
      return;
    }
    // A cut-off message cannot be parsed reliably; the rescan after the drain covers what it said.
    if ((message.msg_flags & MSG_TRUNC) != 0) continue;
    if (message.msg_namelen < sizeof sender || sender.nl_family != AF_NETLINK) continue;
    const std::span<const char> payload(buffer_.data(), static_cast<size_t>(n));
    if (const std::optional<Uevent> event = ParseKernelUevent(payload, sender.nl_pid)) {
      OnUevent(*event, notices);
    }
  }
}

void HidrawWatcher::Rescan(std::vector<DeviceNotice>& notices) {
  std::vector<HidrawEntry> scan = ScanHidraw(sysfsRoot_);
  // Entries sysfs has stopped showing are forgotten, so the list does not grow and a later device
  // is not held back.
  std::erase_if(removed_, [&](const RemovedNode& removed) {
    return std::none_of(scan.begin(), scan.end(),
                        [&](const HidrawEntry& entry) { return Matches(removed, entry); });
  });
  // A removed entry that sysfs still shows is no longer in known_, so without this filter it would
  // be reported as an arrival.
  std::erase_if(scan, [&](const HidrawEntry& entry) {
    return std::any_of(removed_.begin(), removed_.end(),
                       [&](const RemovedNode& removed) { return Matches(removed, entry); });
  });
  std::vector<DeviceNotice> changes = DiffScans(known_, scan);
  notices.insert(notices.end(), changes.begin(), changes.end());
  // Replaced last: if anything above throws, known_ still holds the old state and the next check
  // finds the changes again.
  known_ = std::move(scan);
}

}  // namespace tvx::platform::hidraw
