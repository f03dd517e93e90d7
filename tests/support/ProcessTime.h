#pragma once

// What the running test program and the programs it starts need from the system: its processor
// time, the exit code of a shell command, and the device that reads as empty.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <string>

namespace tvx::testing {

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";

inline double ProcessorSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}

// The exit code of a command run by cmd.exe; -1 when it could not run. Under wine, starting a
// process now and then fails while many start at once (-1, or cmd's 9009 "not recognized" for a
// program that is there); nothing ran then, so it is tried again.
inline int RunShell(const std::string& command) {
  constexpr int kNotRecognized = 9009;
  int code = -1;
  for (int attempt = 0; attempt < 3 && (code == -1 || code == kNotRecognized); ++attempt) {
    if (attempt > 0) Sleep(200);
    // cmd.exe drops the outer quotes of a line that starts with one.
    code = std::system(("\"" + command + "\"").c_str());
  }
  return code;
}
#else
inline constexpr const char* kNullDevice = "/dev/null";

inline double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The exit code of a command run by the shell; -1 when a signal ended it.
inline int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace tvx::testing
