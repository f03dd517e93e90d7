#pragma once

namespace tvx::platform {

// The user's wish to stop (Ctrl-C, SIGINT, or SIGTERM): the first signal asks the running work
// to stop at its next safe point and to leave the stations as well as it can; a second one ends
// the program at once.
void InstallInterruptHandlers();

// The signal that asked to stop, or 0 while none did.
int InterruptSignal();
inline bool InterruptRequested() {
  return InterruptSignal() != 0;
}

// As if that signal had come (0: as if none had); for tests and for front ends that stop on
// their own.
void SetInterruptSignal(int signal);

}  // namespace tvx::platform
