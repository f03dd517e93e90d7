#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tvx::platform {

enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// A thread object in the manner of the system's original platform: created suspended or
// running, Execute overridden, Terminate only sets a flag that Execute polls. Priorities are
// best effort: raising one may need a privilege and is silently skipped without it.
class TThread {
 public:
  explicit TThread(bool createSuspended = true);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  bool Finished() const { return finished_.load(); }
  // Returns once Execute has returned. On the user-interface thread it keeps running the calls
  // that other threads synchronize meanwhile, so a worker inside Synchronize cannot deadlock it.
  void WaitFor();

  void SetPriority(TThreadPriority priority);
  TThreadPriority Priority() const { return priority_.load(); }

  // What escaped Execute, as text; empty when Execute returned normally.
  std::string FatalException() const;

  // Starts a thread that frees itself when Execute has returned.
  static void StartFreeOnTerminate(std::unique_ptr<TThread> thread);

 protected:
  virtual void Execute() = 0;
  // Runs method on the user-interface thread and returns after it.
  static void Synchronize(const std::function<void()>& method);

 private:
  void Run();
  void ApplyPriority();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
  std::atomic<int> tid_{0};
  mutable std::mutex mutex_;
  std::condition_variable finishedCv_;
  std::string fatal_;
};

}  // namespace tvx::platform
