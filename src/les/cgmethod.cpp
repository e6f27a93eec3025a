#include "les/cgmethod.h"

#include "common/euclideandot.h"
#include "les/linearoperator.h"

CGMethod::CGMethod(const Settings& settings, Preconditioner preconditioner, ProgressSink& progress)
    : IterativeLesSolver(settings, progress), preconditioner(preconditioner) {}

LinearSolveSummary CGMethod::solve(const LinearOperator& A, const double* b, double* x) {
  return preconditioner == Preconditioner::Jacobi ? iterate<true>(A, b, x)
                                                  : iterate<false>(A, b, x);
}

// Without the preconditioner z and z' are r and r' themselves: r.z is r.r
// and z' - z is r' - r.
template <bool jacobi>
LinearSolveSummary CGMethod::iterate(const LinearOperator& A, const double* b, double* x) {
  const int n = A.size();
  reserveWork(r, n);
  reserveWork(rNew, n);
  reserveWork(d, n);
  reserveWork(q, n);
  reserveWork(y, n);
  if constexpr (jacobi) {
    reserveWork(w, n);
    reserveWork(z, n);
    reserveWork(zNew, n);
  }
  double* __restrict rp = r.data();
  double* __restrict rNewp = rNew.data();
  double* __restrict dp = d.data();
  double* __restrict qp = q.data();
  double* __restrict yp = y.data();
  double* __restrict wp = w.data();
  double* __restrict zp = z.data();
  double* __restrict zNewp = zNew.data();

  if constexpr (jacobi) {
    for (int i = 0; i < n; ++i) {
      const double diag = A.diagonal(i);
      wp[i] = diag == 0.0 ? 1.0 : 1.0 / diag;
    }
  }
  // x = 0: every term of A x is a product with +0.0, so for a matrix with
  // finite entries A x is +0.0 in every row and r = b - A x is b bit for bit;
  // the product is not formed.
  for (int i = 0; i < n; ++i) {
    x[i] = 0.0;
    rp[i] = b[i];
    if constexpr (jacobi) {
      zp[i] = wp[i] * rp[i];
      dp[i] = zp[i];
    } else {
      dp[i] = rp[i];
    }
  }

  int k = 0;
  while (k < maxSteps) {
    const double rr = dotProductEucl(rp, rp, n);
    if (rr < tol) {
      return summary(k, true, rr, n);
    }
    // Formed after the test: an iteration that stops does not need it.
    A.apply(dp, qp);
    const double rz = jacobi ? dotProductEucl(rp, zp, n) : rr;
    const double alpha = rz / dotProductEucl(dp, qp, n);
    for (int i = 0; i < n; ++i) {
      x[i] = x[i] + alpha * dp[i];
      rNewp[i] = rp[i] - alpha * qp[i];
      if constexpr (jacobi) {
        zNewp[i] = wp[i] * rNewp[i];
        yp[i] = zNewp[i] - zp[i];
      } else {
        yp[i] = rNewp[i] - rp[i];
      }
    }
    const double beta = dotProductEucl(rNewp, yp, n) / rz;
    for (int i = 0; i < n; ++i) {
      if constexpr (jacobi) {
        dp[i] = beta * dp[i] + zNewp[i];
        zp[i] = zNewp[i];
      } else {
        dp[i] = beta * dp[i] + rNewp[i];
      }
      rp[i] = rNewp[i];
    }
    ++k;
    if (k == maxSteps) {
      reportLimit(rr);
    }
  }
  return summary(k, false, 0.0, n);
}
