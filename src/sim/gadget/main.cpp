// tvx-station-gadget: the simulator's stations as real USB devices. Each station becomes a
// configfs HID gadget on its own device controller (dummy_hcd's dummy_udc.N), so that the
// host's own kernel enumerates it and the programs reach it through hidraw like a real one.
// The station's logic, timing, faults and state folder are the simulator's.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimCommandLine.h"
#include "sim/gadget/GadgetLink.h"
#include "sim/gadget/UsbGadget.h"

namespace {

namespace fs = std::filesystem;
using namespace tvx::sim;

constexpr char kUsage[] =
    "Aufruf: tvx-station-gadget [--sim=N] [--sim-timing instant|usb] [--sim-fault SPEC]\n"
    "                           [--sim-state DIR] [--configfs DIR]\n"
    "Stellt N simulierte Stationen als USB-Geräte bereit (configfs, dummy_hcd), bis SIGTERM\n"
    "oder SIGINT kommt.\n";

// The device controllers in name order, so that station 1 sits on dummy_udc.0.
std::vector<std::string> Controllers() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it("/sys/class/udc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path configfs = "/sys/kernel/config";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--configfs" && i + 1 < args.size()) {
      configfs = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  SimCommandLine command = ParseSimCommandLine(args, nullptr, TimingProfile::Usb());
  if (!command.error.empty() || !command.rest.empty()) {
    std::fprintf(stderr, "%s\n%s", command.error.c_str(), kUsage);
    return 2;
  }

  // The signals that end the server are taken by sigwait below, never by a station's thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::vector<std::string> controllers = Controllers();
  const int count = command.options.stations;
  if (static_cast<int>(controllers.size()) < count) {
    std::fprintf(stderr,
                 "Für %d Stationen fehlen Gerätecontroller: %zu in /sys/class/udc "
                 "(modprobe dummy_hcd num=%d).\n",
                 count, controllers.size(), count);
    return 1;
  }
  std::vector<std::unique_ptr<gadget::UsbGadget>> gadgets;
  for (int i = 0; i < count; ++i) {
    auto made = std::make_unique<gadget::UsbGadget>();
    std::string error;
    if (!made->Create(configfs, "tvx-station-" + std::to_string(i + 1),
                      controllers[static_cast<size_t>(i)], error)) {
      std::fprintf(stderr, "Station %d: %s\n", i + 1, error.c_str());
      return 1;
    }
    gadgets.push_back(std::move(made));
  }

  command.options.attach = [&gadgets](int station, const UsbIdentity& identity) {
    std::string error;
    auto link = gadget::AttachGadget(*gadgets[static_cast<size_t>(station)], identity, error);
    if (!link) std::fprintf(stderr, "Station %d: %s\n", station + 1, error.c_str());
    return link;
  };
  std::string error;
  std::unique_ptr<SimBus> bus = SimBus::Create(command.options, error);
  if (!bus) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("bereit: %d Stationen\n", count);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  // The stations leave the bus and save their folders before their gadgets go.
  // What no run with these stations can be faster than, for the figures in bench/.
  std::printf("auferlegte Wartezeit: %.0f ms\n", bus->ImposedDelayMs());
  std::fflush(stdout);
  // A fault that never came leaves a run that looks like any other.
  for (const SimBus::UnfiredFault& unfired : bus->UnfiredFaults())
    std::fprintf(stderr, "%s\n", unfired.Note().c_str());
  const std::string storeError = bus->StoreError();
  bus.reset();
  if (!storeError.empty()) {
    std::fprintf(stderr, "%s\n", storeError.c_str());
    return 1;
  }
  return 0;
}
