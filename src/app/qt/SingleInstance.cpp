#include "app/qt/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace tvx::app {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr int kAttemptMs = 200;

}  // namespace

SingleInstance::SingleInstance(const QString& folder, int reachForMs, QObject* parent)
    : QObject(parent),
      reachForMs_(reachForMs),
      socketPath_(QDir(folder).filePath(QStringLiteral("TVX_BootLoader.socket"))),
      lock_(QDir(folder).filePath(QStringLiteral("TVX_BootLoader.lock"))) {
  // Only a lock whose wizard is gone is stale, however long the wizard has been open.
  lock_.setStaleLockTime(0);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        while (client->canReadLine()) {
          if (client->readLine() == kRaise) emit RaiseRequested();
        }
      });
    }
  });
}

SingleInstance::~SingleInstance() {
  server_.close();
}

SingleInstance::Claim SingleInstance::Take() {
  QDir().mkpath(QFileInfo(socketPath_).absolutePath());
  if (lock_.tryLock(0)) {
    // A socket file left by a wizard that was killed would keep the new one from listening.
    QLocalServer::removeServer(socketPath_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socketPath_);
    return Claim::kFirst;
  }
  QElapsedTimer elapsed;
  elapsed.start();
  // A first wizard that has just taken the lock may not serve its socket yet.
  while (elapsed.elapsed() < reachForMs_) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (socket.waitForConnected(kAttemptMs)) {
      socket.write(kRaise);
      const bool sent = socket.waitForBytesWritten(kAttemptMs);
      socket.disconnectFromServer();
      if (sent) return Claim::kHandedOver;
    }
    QThread::msleep(kAttemptMs / 4);
  }
  return Claim::kUnreachable;
}

QString RuntimeFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

void BringToFront(QWidget& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace tvx::app
