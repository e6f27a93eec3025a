#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <thread>

#include "common/filedescriptor.h"
#include "common/runprogress.h"

// SIGINT and SIGTERM during a run. While the guard lives both are blocked in
// every thread (it is made before the run starts any thread of its own, and
// threads inherit the mask) and a thread of the guard waits for them
// (signalfd). When one comes, that thread waits until the files of the run
// are at a complete point (RunProgress::hold), runs `beforeMessage` (which
// takes a progress line off the terminal), writes one line on standard
// error that names the signal and the step, runs `cleanup` (the lock file,
// a folder the run made) and ends the process by that same signal, so that
// the caller sees the usual status (130 for SIGINT, 143 for SIGTERM in a
// shell). The files hold what they held at that point: nothing new before
// the start, the finished steps of a run with totalcosts.txt empty, as for
// any stopped run, or the complete run. A signal that is ignored when the
// guard is made (SIGINT of a background job) stays ignored. When the guard
// ends, a signal that arrived after the run was complete is dropped.
class InterruptGuard {
 public:
  // Throws RunError when the signals cannot be watched or the thread cannot
  // be started.
  explicit InterruptGuard(
      std::function<void()> cleanup, std::function<void()> beforeMessage = [] {});
  ~InterruptGuard();

  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The line written for signal `signal` when the run stands at `state`.
  static std::string message(int signal, const RunProgress::State& state);

 private:
  void watch();
  [[noreturn]] void stopProcess(int signal);
  void restore();

  std::function<void()> cleanup;
  std::function<void()> beforeMessage;
  sigset_t watched{};
  sigset_t previousMask{};
  FileDescriptor signals;
  FileDescriptor stopRequest;
  std::thread watcher;
};
