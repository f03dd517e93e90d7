#include <windows.h>

#include <csignal>

#include "platform/Interrupt.h"
#include "platform/SystemInterrupt.h"

namespace tvx::platform {

namespace {

// Runs on a thread the console starts for the event. Ctrl-C counts as SIGINT, Ctrl-Break and
// closing the window as SIGTERM, so that the exit codes are those of the other systems.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  // The second one: not handled, so the system ends the program at once.
  return system::NoteInterrupt(signal) ? TRUE : FALSE;
}

}  // namespace

void InstallInterruptHandlers() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tvx::platform
