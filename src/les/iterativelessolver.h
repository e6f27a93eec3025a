#pragma once

#include <vector>

#include "common/allocation.h"
#include "les/lessolver.h"

// Base of the iterative solvers: an iteration limit and an absolute bound on
// the squared residual norm. The matrix forms of calc are wrapped into
// operators and handed to solve.
class IterativeLesSolver : public LesSolver {
 public:
  IterativeLesSolver(int maxSteps, double tol);
  ~IterativeLesSolver() override = default;

  LinearSolveSummary calc(const double* A, const double* b, double* x, int n, int nCols) final;

  // Sum of a[i] * b[i] accumulated from i = 0 upward, starting from 0.
  static double dotProductEucl(const double* a, const double* b, int n);

  int getMaxSteps() const { return maxSteps; }
  double getTol() const { return tol; }

 protected:
  // The two lines written when maxSteps iterations did not reach tol; rr is
  // the squared residual norm measured at the start of the last iteration.
  static void reportLimit(double rr);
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

  // Grows the five work vectors of the conjugate gradient iteration to n.
  void reserveCgWork(int n) {
    reserveWork(r, n);
    reserveWork(rNew, n);
    reserveWork(d, n);
    reserveWork(q, n);
    reserveWork(y, n);
  }

  int maxSteps;
  double tol;

  // Work vectors of the conjugate gradient iteration, grown to the largest
  // order seen and reused: residual, new residual, search direction, matrix
  // times direction, residual difference.
  std::vector<double> r;
  std::vector<double> rNew;
  std::vector<double> d;
  std::vector<double> q;
  std::vector<double> y;
};
