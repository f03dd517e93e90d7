#pragma once

#include <cstdio>

namespace tvx::platform {

// Makes the console show the program's UTF-8 texts as they are (German umlauts included); on
// systems whose consoles already do, nothing happens.
void PrepareConsole();

// Whether the stream goes to an interactive console rather than a file or pipe.
bool IsTerminal(std::FILE* stream);

// Whether lines already written to the console can be redrawn in place (cursor movement by
// escape sequences), switching the console over to them where it must be; false for files,
// pipes and terminals that cannot.
bool EnableCursorControl(std::FILE* stream);

// The console's width in characters; 0 when it is not known.
int TerminalColumns(std::FILE* stream);

}  // namespace tvx::platform
