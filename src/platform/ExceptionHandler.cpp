/*
 * Turns an escaped exception into text and passes it to the installed handler, or to standard
 * error when none is set.
 */
#include "platform/ExceptionHandler.h"

#include <cstdio>
#include <mutex>

#include "platform/SystemError.h"

namespace tvx::platform {

namespace {
std::mutex gMutex;
std::function<void(const std::string&)> gHandler;
}  // namespace

void SetExceptionHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(gMutex);
  gHandler = std::move(handler);
}

void HandleException(std::exception_ptr error) {
  const std::string text = ExceptionText(error);
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(gMutex);
    // Copied so that the call runs without the lock; a handler may then call SetExceptionHandler
    // itself.
    handler = gHandler;
  }
  if (handler) {
    handler(text);
  } else {
    std::fprintf(stderr, "TVX_BootLoader: %s\n", text.c_str());
  }
}

}  // namespace tvx::platform
