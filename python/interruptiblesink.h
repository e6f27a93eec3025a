#pragma once

#include <chrono>

#include "common/progresssink.h"

// The progress sink of a run started from Python, which runs without the
// GIL: at the closed loop's steps, the optimizers' iterations, the linear
// solvers' limits and the particle ensemble's intervals it takes the GIL
// and lets Python handle its pending signals, at most every 20 ms between
// steps. A handler that raises (KeyboardInterrupt for Ctrl-C) stops the run
// there: the exception, pybind11's error_already_set, unwinds through the
// components, and the files and the results keep the finished steps.
class InterruptibleSink : public ProgressSink {
 public:
  void optimizerIteration(OptimizerMethod method, int iteration, double residual) override;
  void linearSolverLimit(double squaredResidual) override;
  void closedLoopStepStarted(int step, int plannedSteps) override;
  void ensembleAdvanced(int done, int total) override;

  // Handles the pending signals now.
  static void checkSignals();

 private:
  // Handles them when the last check is at least 20 ms old.
  void checkSoon();

  std::chrono::steady_clock::time_point lastCheck = std::chrono::steady_clock::now();
};
