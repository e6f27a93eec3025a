#pragma once

#include <vector>

#include "les/iterativelessolver.h"

class FPMPCConfig;

// Conjugate gradients for symmetric positive definite systems, started from
// x = 0 and stopped at the start of the first iteration whose squared
// residual norm r.r is below tol, or after maxSteps iterations ("Error CG!",
// "Residuum:" on standard output). The coefficient of the new direction has
// the Polak-Ribiere form rNew.(rNew - r) / (r.r). Each iteration applies the
// matrix once; the start costs no product, the residual of x = 0 being b.
class CGMethod : public IterativeLesSolver {
 public:
  CGMethod(int maxSteps, double tol);
  explicit CGMethod(FPMPCConfig* config);
  ~CGMethod() override = default;

  LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) override;
};
