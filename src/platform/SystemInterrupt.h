#pragma once

// How the system tells the program that the user wants it to stop; one implementation per
// system, installed by InstallInterruptHandlers.
namespace tvx::platform::system {

// Records the request; true for the first one, after which the work stops at a safe point.
bool NoteInterrupt(int signal);

}  // namespace tvx::platform::system
