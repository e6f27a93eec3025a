/*
 * Turns the events of a run into text lines on one stream. Each call formats its arguments and
 * writes at once, keeping nothing between calls, so the order of the lines is the order of the
 * calls. The optimizer method selects the wording where BFGS and the projected gradient report the
 * same kind of event.
 */
#include "app/terminalsink.h"

void TerminalSink::optimizerIteration(OptimizerMethod method, int iteration, double residual) {
  switch (method) {
    case OptimizerMethod::Bfgs:
      os << "step = " << iteration << ", resnewton: " << residual << std::endl;
      break;
    case OptimizerMethod::ProjectedGradient:
      // Iteration 0 passes the test too, so lines appear for 0, 10, 20 and so on.
      if (iteration % 10 == 0) {
        os << "step = " << iteration << ", normGradient: " << residual << std::endl;
      }
      break;
    case OptimizerMethod::Lbfgsb:
      break;
  }
}

void TerminalSink::optimizerStopped(OptimizerMethod method, OptimizerOutcome outcome, int steps) {
  // For BFGS the method alone decides the text; the outcome is looked at only in the other
  // branches.
  if (method == OptimizerMethod::Bfgs) {
    os << "BFGS::calc: gradient = 0. Aborting." << std::endl;
  } else if (outcome == OptimizerOutcome::GradientZero) {
    os << "ProjectedGradient::calc: gradient = 0. Aborting." << std::endl;
  } else {
    os << "ProjectedGradient::calc: ||u_k - u_k(1)|| <= tauR * ||u_0 - u_0(1)|| + tauA. Aborting."
       << std::endl;
  }
  os << "Steps needed: " << steps << std::endl;
}

void TerminalSink::optimizerMayNotConverge(OptimizerMethod method, double residual) {
  if (method == OptimizerMethod::Bfgs) {
    os << "Newton may not converge!!" << std::endl;
    os << "Residuum:" << residual << std::endl;
  } else {
    os << "May not converge!!" << std::endl;
    os << "normGradient: " << residual << std::endl;
  }
}

void TerminalSink::lineSearchStarted(double step) { os << "stepsize = " << step << std::endl; }

void TerminalSink::lineSearchTrialLimit(int trials) {
  os << "Needed linesearch steps: " << trials << std::endl;
}

// The value is printed as passed, without a square root: a residual norm of 1e-4 shows as 1e-08.
void TerminalSink::linearSolverLimit(double squaredResidual) {
  os << "Error CG!" << std::endl;
  os << "Residuum:" << squaredResidual << std::endl;
}

void TerminalSink::controlHistoryRead(std::span<const double> values) {
  // An empty history skips the loop and leaves just the closing line.
  for (const double value : values) {
    os << value << std::endl;
  }
  os << "done. " << std::endl;
}

void TerminalSink::closedLoopStepFinished(int step, int /*plannedSteps*/, double processorSeconds,
                                          OptimizerOutcome /*outcome*/) {
  os << "Step " << step << " - Time: " << processorSeconds << std::endl;
}
