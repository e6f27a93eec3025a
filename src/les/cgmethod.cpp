#include "les/cgmethod.h"

#include "config/fpmpcconfig.h"
#include "les/linearoperator.h"

CGMethod::CGMethod(int maxSteps, double tol) : IterativeLesSolver(maxSteps, tol) {}

CGMethod::CGMethod(FPMPCConfig* config)
    : CGMethod(config->getIterativeLESMaxSteps(), config->getIterativeLESTol()) {}

LinearSolveSummary CGMethod::solve(const LinearOperator& A, const double* b, double* x) {
  const int n = A.size();
  reserveCgWork(n);
  double* __restrict rp = r.data();
  double* __restrict rNewp = rNew.data();
  double* __restrict dp = d.data();
  double* __restrict qp = q.data();
  double* __restrict yp = y.data();

  // x = 0: every term of A x is a product with +0.0, so for a matrix with
  // finite entries A x is +0.0 in every row and r = b - A x is b bit for bit;
  // the product is not formed.
  for (int i = 0; i < n; ++i) {
    x[i] = 0.0;
    rp[i] = b[i];
    dp[i] = rp[i];
  }

  int k = 0;
  while (k < maxSteps) {
    const double rr = dotProductEucl(rp, rp, n);
    if (rr < tol) {
      return summary(k, true, rr, n);
    }
    // Formed after the test: an iteration that stops does not need it.
    A.apply(dp, qp);
    const double alpha = rr / dotProductEucl(dp, qp, n);
    for (int i = 0; i < n; ++i) {
      x[i] = x[i] + alpha * dp[i];
      rNewp[i] = rp[i] - alpha * qp[i];
      yp[i] = rNewp[i] - rp[i];
    }
    const double beta = dotProductEucl(rNewp, yp, n) / rr;
    for (int i = 0; i < n; ++i) {
      dp[i] = beta * dp[i] + rNewp[i];
      rp[i] = rNewp[i];
    }
    ++k;
    if (k == maxSteps) {
      reportLimit(rr);
    }
  }
  return summary(k, false, 0.0, n);
}
