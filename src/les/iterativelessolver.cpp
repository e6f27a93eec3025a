#include "les/iterativelessolver.h"

#include <iostream>

#include "les/bandedmatrixoperator.h"
#include "les/densematrixoperator.h"

IterativeLesSolver::IterativeLesSolver(int maxSteps, double tol) : maxSteps(maxSteps), tol(tol) {}

LinearSolveSummary IterativeLesSolver::calc(const double* A, const double* b, double* x, int n,
                                            int nCols) {
  if (nCols < 0) {
    std::cerr << "Invalid number of band columns for a linear system: " << nCols << std::endl;
    for (int i = 0; i < n; ++i) {
      x[i] = 0.0;
    }
    return {};
  }
  if (nCols == 0) {
    const DenseMatrixOperator op(A, n);
    return solve(op, b, x);
  }
  const BandedMatrixOperator op(A, n, nCols);
  return solve(op, b, x);
}

LinearSolveSummary IterativeLesSolver::summary(int k, bool converged, double rr, int n) const {
  LinearSolveSummary s;
  s.iterations = k;
  s.limitReached = !converged;
  s.squaredResidual = converged ? rr : dotProductEucl(r.data(), r.data(), n);
  return s;
}

double IterativeLesSolver::dotProductEucl(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    s = s + a[i] * b[i];
  }
  return s;
}

void IterativeLesSolver::reportLimit(double rr) {
  std::cout << "Error CG!" << std::endl;
  std::cout << "Residuum:" << rr << std::endl;
}
