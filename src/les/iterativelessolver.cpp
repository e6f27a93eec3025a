/*
 * Wraps a raw dense or banded array in a temporary operator for the derived class's solve, and
 * gives those solves their closing summary and limit report.
 */
#include "les/iterativelessolver.h"

#include <stdexcept>
#include <string>

#include "common/euclideandot.h"
#include "common/progresssink.h"
#include "les/bandedmatrixoperator.h"
#include "les/densematrixoperator.h"

IterativeLesSolver::IterativeLesSolver(const Settings& settings, ProgressSink& progress)
    : maxSteps(settings.maxSteps), tol(settings.tol), progress(progress) {}

LinearSolveSummary IterativeLesSolver::calc(const double* A, const double* b, double* x, int n,
                                            int nCols) {
  // Checked first because anything but 0 takes the banded path below, where a negative count would
  // become the row stride.
  if (nCols < 0) {
    throw std::invalid_argument("invalid number of band columns for a linear system: " +
                                std::to_string(nCols));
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
  // At the limit the callers pass 0.0 as rr, so the norm is formed here from the updated r; n
  // bounds it because r may be longer after a larger solve.
  s.squaredResidual = converged ? rr : dotProductEucl(r.data(), r.data(), n);
  return s;
}

void IterativeLesSolver::reportLimit(double rr) const { progress.linearSolverLimit(rr); }
