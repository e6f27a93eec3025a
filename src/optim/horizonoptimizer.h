#pragma once

#include "optim/optimizer.h"

class ControlSpace;
class HorizonProblem;

// Base of the methods that solve a HorizonProblem. calc starts the problem
// at (t0, x), lets the method iterate on u, and delivers the results from
// the problem's trajectories of the last evaluation, which belong to the
// final u. It completes the method's summary with the counts of the
// problem's evaluations, the final cost, the entries at the bounds and the
// times. The problem is not owned; several optimizers may share one, since
// each calc starts it anew.
class HorizonOptimizer : public Optimizer {
 public:
  OptimizerSummary calc(double* x, double* u, double* stateCostsOut, double* controlCostsOut,
                        double t0, int nImpl, int costIndex, double* adjointOut,
                        double* desiredOut) final;

 protected:
  HorizonOptimizer(HorizonProblem& problem, double optimizerTol, int maxSteps);

  // Iterates on the started problem from the initial guess u, in place, and
  // records in summary how it ended, its iterations, linear solves and final
  // residual. The last evaluation of the problem must be one at the final u.
  virtual void solve(double* u, OptimizerSummary& summary) = 0;

  // Every entry of a ControlSequence is finite.
  bool allFinite(const double* v) const;

  HorizonProblem& problem;
  const ControlSpace& space;
  double optimizerTol;
};
