#pragma once

#include <vector>

#include "les/iterativelessolver.h"

class FPMPCConfig;

// Conjugate gradients with the diagonal (Jacobi) preconditioner w = 1 / diag,
// with the stopping rule, limit and messages of CGMethod (the test is on the
// unpreconditioned r.r). A row whose diagonal entry is zero gets the weight
// 1, that is it stays unpreconditioned: systems with a zero block on the
// diagonal, such as the multiplier rows of a Newton system with active
// constraints, can then be solved. With no zero on the diagonal this is the
// plain Jacobi weight.
class PCGMethod : public IterativeLesSolver {
 public:
  PCGMethod(int maxSteps, double tol);
  explicit PCGMethod(FPMPCConfig* config);
  ~PCGMethod() override = default;

  LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) override;

 private:
  // Preconditioner work vectors (the base holds the other five): inverse
  // diagonal, preconditioned residual and new preconditioned residual.
  std::vector<double> w;
  std::vector<double> z;
  std::vector<double> zNew;
};
