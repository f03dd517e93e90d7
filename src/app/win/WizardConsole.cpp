/*
 * Connects stdout and stderr to the owner's console, or to a new one, and undoes that again. Reach
 * does nothing while attached or when both streams already have handles, and Release does nothing
 * unless an attach succeeded. As Release clears fAttached, the two may alternate, and the
 * destructor makes up for a Release not called.
 */
#include "app/win/WizardConsole.h"

#include <cstdio>

#include "platform/Console.h"

namespace tvx::app::win {

namespace {

bool HasHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

// The handles are looked at once, before any attach, so that a console reached later is not taken
// for a redirection.
WizardConsole::WizardConsole(DWORD owner)
    : fOwner(owner),
      fOutputRedirected(HasHandle(STD_OUTPUT_HANDLE)),
      fErrorRedirected(HasHandle(STD_ERROR_HANDLE)) {}

WizardConsole::~WizardConsole() {
  Release();
}

void WizardConsole::Reach(bool own) {
  if (fAttached || (fOutputRedirected && fErrorRedirected)) return;
  if (!AttachConsole(fOwner) && !(own && AllocConsole())) return;
  fAttached = true;
  if (!fOutputRedirected || _fileno(stdout) < 0) (void)std::freopen("CONOUT$", "w", stdout);
  if (!fErrorRedirected || _fileno(stderr) < 0) (void)std::freopen("CONOUT$", "w", stderr);
  // Read before PrepareConsole, which may change them; Release puts these values back.
  fOutputCodePage = GetConsoleOutputCP();
  fInputCodePage = GetConsoleCP();
  platform::PrepareConsole();
}

void WizardConsole::Release() {
  if (!fAttached) return;
  std::fflush(stdout);
  std::fflush(stderr);
  // cmd keeps the code page a program leaves it at.
  if (fOutputCodePage != 0) SetConsoleOutputCP(fOutputCodePage);
  if (fInputCodePage != 0) SetConsoleCP(fInputCodePage);
  FreeConsole();
  fAttached = false;
}

}  // namespace tvx::app::win
