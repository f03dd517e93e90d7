#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tvx::platform {

// The application's handler for exceptions that escape event handlers on platform threads.
// The front end installs its own (a message box); the default writes to standard error.
void SetExceptionHandler(std::function<void(const std::string&)> handler);
void HandleException(std::exception_ptr error);

}  // namespace tvx::platform
