#pragma once

#include <windows.h>

namespace tvx::app::win {

// The console that a window program's texts reach. Started from cmd it has none of its own:
// it attaches to cmd's, for as long as it has something to say there, and gives it back as it
// found it. While attached, a Ctrl-C, Ctrl-Break or closing that console ends the program, so
// the window runs detached.
class WizardConsole {
 public:
  // owner: whose console is attached to; the parent process unless a test says otherwise.
  explicit WizardConsole(DWORD owner = ATTACH_PARENT_PROCESS);
  ~WizardConsole();
  WizardConsole(const WizardConsole&) = delete;
  WizardConsole& operator=(const WizardConsole&) = delete;

  // Attaches to the owner's console, or with own a console of its own when there is none, and
  // switches it to UTF-8; nothing when the output goes elsewhere (redirected) already.
  void Reach(bool own);
  // The console's code pages back as they were, and detached from it.
  void Release();

 private:
  DWORD fOwner;
  bool fOutputRedirected;
  bool fErrorRedirected;
  bool fAttached = false;
  UINT fOutputCodePage = 0;
  UINT fInputCodePage = 0;
};

}  // namespace tvx::app::win
