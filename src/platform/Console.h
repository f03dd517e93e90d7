#pragma once

#include <cstdio>

namespace tvx::platform {

// Makes the console show the program's UTF-8 texts as they are (German umlauts included); on
// systems whose consoles already do, nothing happens.
void PrepareConsole();

// Whether the stream goes to an interactive console rather than a file or pipe.
bool IsTerminal(std::FILE* stream);

}  // namespace tvx::platform
