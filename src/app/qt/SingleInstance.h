#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QWidget>

namespace tvx::app {

// One wizard per user at a time. The first to start takes a lock file in the user's runtime
// folder and serves a local socket beside it; a later one finds the lock taken, asks the first
// through the socket to bring its window to the front, and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // folder: the user's runtime folder (RuntimeFolder), where the lock and the socket live.
  // reachForMs: how long a later one tries to reach the first, which may be starting.
  explicit SingleInstance(const QString& folder, int reachForMs = 5000, QObject* parent = nullptr);
  ~SingleInstance() override;

  enum class Claim {
    kFirst,       // this is the wizard; RaiseRequested tells of later ones
    kHandedOver,  // another runs and was asked to show its window
    kUnreachable  // another holds the lock but did not take the request
  };
  Claim Take();

 signals:
  void RaiseRequested();

 private:
  int reachForMs_;
  QString socketPath_;
  QLockFile lock_;
  QLocalServer server_;
};

// The user's runtime folder ($XDG_RUNTIME_DIR, else Qt's own per-user one).
QString RuntimeFolder();

// The window shown, not minimised, raised above the others and given the focus where the
// window system allows.
void BringToFront(QWidget& window);

}  // namespace tvx::app
