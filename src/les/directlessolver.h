#pragma once

#include "les/lessolver.h"

// Base of the factorising solvers: a matrix is factored once and the factors
// serve any number of solves, with the matrix or with its transpose. A
// system solved by calc is factored and solved at once.
class DirectLesSolver : public LesSolver {
 public:
  DirectLesSolver() = default;
  ~DirectLesSolver() override = default;

  // Factors A, given as for calc, for the solves that follow.
  virtual void factor(const double* A, int n, int nCols) = 0;
  // x = A^-1 b, or A^-T b when transposed, with the factors of the last
  // factor call; b and x hold n values and may be the same array.
  virtual void solveFactored(const double* b, double* x, bool transposed) = 0;

  // A direct solve makes no iterations and measures no residual.
  LinearSolveSummary calc(const double* A, const double* b, double* x, int n, int nCols) final {
    factor(A, n, nCols);
    solveFactored(b, x, false);
    return {};
  }
};
