#pragma once

#include <string>
#include <vector>

#include "sim/SimBus.h"

namespace tvx::sim {

// The simulator's options on a front end's command line: --sim[=N], --sim-timing instant|usb,
// --sim-fault SPEC (repeatable), --sim-state DIR; "--opt=value" and "--opt value" both work.
// Any of them, or TVX_HID_BACKEND=sim in the environment, asks for the simulator.
struct SimCommandLine {
  bool requested = false;
  SimOptions options;
  std::vector<std::string> rest;  // the arguments that are not the simulator's
  std::string error;              // not empty: the command line is wrong
};

// defaultTiming: what the front end uses when --sim-timing is not given.
SimCommandLine ParseSimCommandLine(const std::vector<std::string>& args, const char* backendEnv,
                                   TimingProfile defaultTiming);

}  // namespace tvx::sim
