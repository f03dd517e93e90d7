#pragma once

// A program run as a child process: its output read as it comes, signals sent to it at chosen
// moments, and the wall and CPU time it took once it has ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace tvx::cli::testing {

class ChildProcess {
 public:
  struct Ended {
    int code = -1;   // the exit code, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it, or 0
    bool timedOut = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    std::string out;
    std::string err;
  };

  explicit ChildProcess(const std::vector<std::string>& argv)
      : start_(std::chrono::steady_clock::now()) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // Reads the child's output until a line of its standard output matches; false when the child
  // closed its output or the time ran out first.
  bool WaitForLine(const std::function<bool(const std::string&)>& match, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (match(line)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
    }
  }

  void Signal(int signal) {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
  }

  // Waits for the end; a child that does not end in time is killed and said to have timed out.
  Ended Wait(int timeoutMs) {
    Ended ended;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) break;
      if (std::chrono::steady_clock::now() >= end) {
        ended.timedOut = true;
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
        break;
      }
      Pump(10);
    }
    ended_ = true;
    // What the child wrote last; its pipes close with it.
    for (int i = 0; i < 1000 && (out_ >= 0 || err_ >= 0); ++i)
      Pump(100);
    ended.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    ended.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    ended.out = allOut_;
    ended.err = err_text_;
    return ended;
  }

 private:
  static double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  }

  // Takes what the child wrote; false once both outputs are closed and nothing came.
  bool Pump(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return out_ >= 0 || err_ >= 0;
    bool any = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      any = true;
      if (i == 0) {
        pending_.append(buffer, static_cast<size_t>(n));
        allOut_.append(buffer, static_cast<size_t>(n));
      } else {
        err_text_.append(buffer, static_cast<size_t>(n));
      }
    }
    return any || out_ >= 0 || err_ >= 0;
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
  std::string allOut_;
  std::string err_text_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tvx::cli::testing
