#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tvx::pass {

// Where the wizard keeps its placement and how often it was used: string values holding decimal
// integers, under the key of the form. QSettings on Linux; on Windows the current user's
// registry key Software\kromt\TVX_BootLoader\Forms\MainForm.
class TFormStore {
 public:
  virtual ~TFormStore() = default;
  // Opens the key, creating it when missing; false when it cannot be had.
  virtual bool Open() = 0;
  // The value of that name; none when it is missing.
  virtual std::optional<std::string> Read(const std::string& name) = 0;
  // A value that cannot be written is left as it was: saving never keeps the window open.
  virtual void Write(const std::string& name, const std::string& value) = 0;
  // Runs count on what the store holds now while other copies of the program wait to count
  // theirs, so that two copies closing at once both count.
  virtual void Exclusive(const std::function<void()>& count) { count(); }
  virtual void Close() {}
};

}  // namespace tvx::pass
