#pragma once

namespace tvx::cli {

// The whole of tvxboot --help: commands, options, exit codes, the trace format.
const char* HelpText();

}  // namespace tvx::cli
