/*
 * Turns SIGINT and SIGTERM into input for one watcher thread, which sleeps in poll() on two
 * descriptors: a signalfd for the signals and an eventfd through which the destructor ends the
 * thread. Because the signals are handled in an ordinary thread and not in a signal handler,
 * stopProcess() may take locks, allocate and run callbacks.
 */
#include "app/interruptguard.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/runerror.h"

InterruptGuard::InterruptGuard(std::function<void()> cleanup, std::function<void()> beforeMessage)
    : cleanup(std::move(cleanup)), beforeMessage(std::move(beforeMessage)) {
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  // Blocking comes before the watcher starts, so that thread inherits the mask; an unblocked
  // signal would take its usual action instead of reaching the signalfd.
  pthread_sigmask(SIG_BLOCK, &watched, &previousMask);
  signals.reset(::signalfd(-1, &watched, SFD_CLOEXEC));
  stopRequest.reset(::eventfd(0, EFD_CLOEXEC));
  if (signals.get() < 0 || stopRequest.get() < 0) {
    // errno is saved first because later calls may overwrite it.
    const int error = errno;
    restore();
    throw RunError(std::string("fpmpc: cannot watch for interrupts: ") + std::strerror(error));
  }
  try {
    watcher = std::thread([this] { watch(); });
  } catch (const std::system_error& e) {
    // A constructor that throws gets no destructor call, so the mask must be put back here.
    restore();
    throw RunError("fpmpc: cannot start the thread that watches for interrupts: " +
                   e.code().message());
  }
}

InterruptGuard::~InterruptGuard() {
  const std::uint64_t one = 1;
  while (::write(stopRequest.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher.join();
  // What came after the run was complete has nothing left to stop.
  const struct timespec now {};
  // Pending signals are drained with a zero timeout before restore(); unblocking first would
  // deliver them and end the process.
  while (sigtimedwait(&watched, nullptr, &now) > 0) {
  }
  restore();
}

void InterruptGuard::restore() { pthread_sigmask(SIG_SETMASK, &previousMask, nullptr); }

void InterruptGuard::watch() {
  struct pollfd waits[2] = {{signals.get(), POLLIN, 0}, {stopRequest.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      continue;  // EINTR
    }
    // The stop request is tested first, so a signal arriving together with it is left for the
    // destructor to drop.
    if (waits[1].revents != 0) {
      return;
    }
    struct signalfd_siginfo info {};
    if ((waits[0].revents & POLLIN) != 0 &&
        ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      stopProcess(static_cast<int>(info.ssi_signo));
    }
  }
}

std::string InterruptGuard::message(int signal, const RunProgress::State& state) {
  const std::string line =
      std::string("fpmpc: interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM");
  switch (state.stage) {
    case RunProgress::Stage::Preparing:
      return line + " before the run wrote anything; the output folder is as it was";
    case RunProgress::Stage::Running: {
      // With 3 of 10 steps finished this reads "in closed-loop step 4 of 10"; with all 10
      // finished, min() keeps it at 10 and the wording becomes "after".
      const int step = std::min(state.finishedSteps + 1, state.steps);
      return line + (step > state.finishedSteps ? " in" : " after") + " closed-loop step " +
             std::to_string(step) + " of " + std::to_string(state.steps) +
             "; the run stops after " + std::to_string(state.finishedSteps) +
             (state.finishedSteps == 1 ? " finished step" : " finished steps") +
             " (totalcosts.txt stays empty)";
    }
    case RunProgress::Stage::Finished:
      break;
  }
  return line + " after the last closed-loop step";
}

void InterruptGuard::stopProcess(int signal) {
  // No commit starts or is cut short from here on.
  const auto held = RunProgress::hold();
  const std::string line = message(signal, RunProgress::state()) + "\n";
  beforeMessage();
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  cleanup();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // The default action must be back and the signal unblocked in this thread before raise() can end
  // the process. _Exit() is the fallback, with 128 + 2 = 130 for SIGINT.
  std::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}
