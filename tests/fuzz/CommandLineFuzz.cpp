// The command line of both front ends, the simulator's options and fault specs included, and
// each command's own options as the table lists them: any arguments are taken or refused with a
// message.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "sim/Faults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tvx;
  fuzz::FuzzInput in(data, size);
  std::vector<std::string> args;
  while (!in.Empty())
    args.emplace_back(in.Text());

  std::string error;
  if (const auto line = cli::ParseCommandLine(args, nullptr, error)) {
    for (const cli::Command& command : cli::Commands()) {
      error.clear();
      if (!cli::SplitCommandArgs(line->args, command.OptionsBelow(), error) && error.empty()) {
        std::abort();
      }
    }
  } else if (error.empty()) {
    std::abort();
  }
  for (const std::string& arg : args) {
    error.clear();
    if (!sim::ParseFaultSpec(arg, error) && error.empty()) std::abort();
  }
  return 0;
}
