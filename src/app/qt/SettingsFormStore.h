#pragma once

#include <QString>
#include <memory>

#include "pass/FormStore.h"

class QSettings;

namespace tvx::app {

// Beside the settings file: the lock under which a closing copy of the program counts its use
// ("Usage"), so that two copies closing at once both count.
QString UsageLockPath(const QSettings& settings);

// The form's values in QSettings, group "Forms/MainForm".
class SettingsFormStore final : public pass::TFormStore {
 public:
  // settings: not owned, it must outlive the store; nullptr for the program's own (kromt,
  // TVX_BootLoader).
  explicit SettingsFormStore(QSettings* settings);
  ~SettingsFormStore() override;

  bool Open() override { return true; }
  std::optional<std::string> Read(const std::string& name) override;
  void Write(const std::string& name, const std::string& value) override;
  void Exclusive(const std::function<void()>& count) override;
  void Close() override;

 private:
  QSettings& Settings();

  QSettings* fSettings;
  std::unique_ptr<QSettings> fOwnSettings;
};

}  // namespace tvx::app
