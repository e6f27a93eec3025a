/*
 * Keeps the state of the run behind one recursive lock that each access takes itself, so callers
 * may already hold it.
 */
#include "common/runprogress.h"

namespace {

std::recursive_mutex& commitMutex() {
  // Created on first use, so it is ready even during static initialization.
  static std::recursive_mutex mutex;
  return mutex;
}

RunProgress::State current;

}  // namespace

std::unique_lock<std::recursive_mutex> RunProgress::hold() {
  return std::unique_lock<std::recursive_mutex>(commitMutex());
}

void RunProgress::start(int steps) {
  const auto held = hold();
  current = {Stage::Running, 0, steps};
}

void RunProgress::finishStep(int finishedSteps) {
  const auto held = hold();
  current.finishedSteps = finishedSteps;
}

void RunProgress::finish() {
  const auto held = hold();
  current.stage = Stage::Finished;
}

// Returns a copy, which may be outdated once the caller releases the lock.
RunProgress::State RunProgress::state() {
  const auto held = hold();
  return current;
}
