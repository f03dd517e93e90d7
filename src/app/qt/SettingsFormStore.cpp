#include "app/qt/SettingsFormStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include "pass/WizardLayout.h"

namespace tvx::app {

namespace {

// Another copy holds the count's lock for a moment only; one that hangs does not keep this one
// from closing.
constexpr int kUsageLockWaitMs = 5000;

QString Key(const std::string& name) {
  return QStringLiteral("Forms/") + QString::fromLatin1(pass::kFormName) + QLatin1Char('/') +
         QString::fromStdString(name);
}

}  // namespace

QString UsageLockPath(const QSettings& settings) {
  return settings.fileName() + QStringLiteral(".usage.lock");
}

SettingsFormStore::SettingsFormStore(QSettings* settings) : fSettings(settings) {}

SettingsFormStore::~SettingsFormStore() = default;

std::optional<std::string> SettingsFormStore::Read(const std::string& name) {
  const QVariant value = Settings().value(Key(name));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void SettingsFormStore::Write(const std::string& name, const std::string& value) {
  Settings().setValue(Key(name), QString::fromStdString(value));
}

// The count is read afresh and written through under a lock of the copies' own.
// (QSettings::sync takes "<file>.lock" itself, around each sync only.)
void SettingsFormStore::Exclusive(const std::function<void()>& count) {
  QSettings& settings = Settings();
  std::unique_ptr<QLockFile> lock;
  if (!settings.fileName().isEmpty()) {
    // On the first start the folder is not there yet.
    QDir().mkpath(QFileInfo(settings.fileName()).absolutePath());
    lock = std::make_unique<QLockFile>(UsageLockPath(settings));
    // Without the lock the count is still made, at the risk of a race.
    lock->tryLock(kUsageLockWaitMs);
  }
  settings.sync();
  count();
  settings.sync();
}

void SettingsFormStore::Close() {
  Settings().sync();
}

QSettings& SettingsFormStore::Settings() {
  if (fSettings == nullptr) {
    fOwnSettings =
        std::make_unique<QSettings>(QStringLiteral("kromt"), QStringLiteral("TVX_BootLoader"));
    fSettings = fOwnSettings.get();
  }
  return *fSettings;
}

}  // namespace tvx::app
