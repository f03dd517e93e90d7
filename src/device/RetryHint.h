#pragma once

#include <string>

namespace tvx::device {

// How the user completes a station left unfinished, at the end of the notes on its state.
struct TRetryHint {
  std::string Again;
  // For a station that may start a firmware that was never checked: a plain retry would take
  // it for up to date. Empty: Again.
  std::string Rewrite;
  const std::string& ForUnchecked() const { return Rewrite.empty() ? Again : Rewrite; }
};

}  // namespace tvx::device
