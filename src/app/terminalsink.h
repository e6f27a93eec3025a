#pragma once

#include <ostream>

#include "common/progresssink.h"

// The progress lines of a run on a stream (standard output), one line per
// event with the stream's formatting, flushed at every line:
//   BFGS            "step = 3, resnewton: 1.2e-05" every iteration;
//   projected grad. "step = 10, normGradient: 0.003" every tenth;
//   L-BFGS-B        no iteration lines;
//   a stop          "BFGS::calc: gradient = 0. Aborting." (or the projected
//                   gradient's line of its test), then "Steps needed: 7";
//   the last allowed iteration  "Newton may not converge!!" and
//                   "Residuum:0.2" (BFGS), "May not converge!!" and
//                   "normGradient: 0.2" (projected gradient);
//   line searches   "stepsize = 0.5" (Armijo's first step), "Needed
//                   linesearch steps: 100" (the trial limit);
//   linear solvers  "Error CG!" and "Residuum:1e-08" at the iteration limit;
//   a control history read: its values one per line, then "done. ";
//   a finished closed-loop step "Step 1 - Time: 0.077".
class TerminalSink final : public ProgressSink {
 public:
  explicit TerminalSink(std::ostream& os) : os(os) {}

  void optimizerIteration(OptimizerMethod method, int iteration, double residual) override;
  void optimizerStopped(OptimizerMethod method, OptimizerOutcome outcome, int steps) override;
  void optimizerMayNotConverge(OptimizerMethod method, double residual) override;
  void lineSearchStarted(double step) override;
  void lineSearchTrialLimit(int trials) override;
  void linearSolverLimit(double squaredResidual) override;
  void controlHistoryRead(std::span<const double> values) override;
  void closedLoopStepFinished(int step, int plannedSteps, double processorSeconds,
                              OptimizerOutcome outcome) override;

 private:
  std::ostream& os;
};
