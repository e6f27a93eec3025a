#pragma once

#include <vector>

#include "common/allocation.h"
#include "les/lessolver.h"

class ProgressSink;

// Base of the iterative solvers: an iteration limit and an absolute bound on
// the squared residual norm. The matrix forms of calc are wrapped into
// operators and handed to solve; a negative band count throws
// std::invalid_argument.
class IterativeLesSolver : public LesSolver {
 public:
  struct Settings {
    int maxSteps = 1000;
    // The bound on r.r below which a solve stops.
    double tol = 1e-12;
  };

  IterativeLesSolver(const Settings& settings, ProgressSink& progress);
  ~IterativeLesSolver() override = default;

  LinearSolveSummary calc(const double* A, const double* b, double* x, int n, int nCols) final;

 protected:
  // Reports the limit: rr is the squared residual norm measured at the start
  // of the last iteration.
  void reportLimit(double rr) const;
  // The summary of a solve that made k iterations: converged with the
  // squared residual rr, or, at the limit, with r.r of the residual r of n
  // entries it ended with.
  LinearSolveSummary summary(int k, bool converged, double rr, int n) const;
  // Grows a work vector to at least n entries; a vector that is large enough
  // is kept as it is, so repeated solves of one order allocate nothing.
  static void reserveWork(std::vector<double>& v, int n) {
    if (static_cast<long long>(v.size()) < n) {
      resizeArray(v, n);
    }
  }

  int maxSteps;
  double tol;
  ProgressSink& progress;

  // The residual of the last solve.
  std::vector<double> r;
};
