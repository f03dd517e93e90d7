#include "app/qt/QtDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tvx::app {

// Read and written on the GUI thread only: by the posted wake-ups and by the destructor.
struct QtDispatcher::Shared {
  platform::QueueDispatcher* queue = nullptr;
};

QtDispatcher::QtDispatcher() : fShared(std::make_shared<Shared>()) {
  fShared->queue = &fQueue;
  fQueue.SetWakeHook([shared = fShared] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [shared] {
          if (shared->queue != nullptr) shared->queue->ProcessPending();
        },
        Qt::QueuedConnection);
  });
}

QtDispatcher::~QtDispatcher() {
  if (platform::CurrentSyncDispatcher() == this) platform::SetSyncDispatcher(nullptr);
  fShared->queue = nullptr;
  // fQueue's destructor then serves the workers still waiting.
}

void QtDispatcher::RunOnUiThread(const std::function<void()>& fn) {
  fQueue.RunOnUiThread(fn);
}

bool QtDispatcher::IsUiThread() const {
  return fQueue.IsUiThread();
}

void QtDispatcher::ProcessPending() {
  fQueue.ProcessPending();
}

}  // namespace tvx::app
