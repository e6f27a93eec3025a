#include "les/pcgmethod.h"

#include "config/fpmpcconfig.h"
#include "les/linearoperator.h"

PCGMethod::PCGMethod(int maxSteps, double tol) : IterativeLesSolver(maxSteps, tol) {}

PCGMethod::PCGMethod(FPMPCConfig* config)
    : PCGMethod(config->getIterativeLESMaxSteps(), config->getIterativeLESTol()) {}

LinearSolveSummary PCGMethod::solve(const LinearOperator& A, const double* b, double* x) {
  const int n = A.size();
  reserveCgWork(n);
  reserveWork(w, n);
  reserveWork(z, n);
  reserveWork(zNew, n);
  double* __restrict rp = r.data();
  double* __restrict rNewp = rNew.data();
  double* __restrict dp = d.data();
  double* __restrict qp = q.data();
  double* __restrict yp = y.data();
  double* __restrict wp = w.data();
  double* __restrict zp = z.data();
  double* __restrict zNewp = zNew.data();

  for (int i = 0; i < n; ++i) {
    const double diag = A.diagonal(i);
    wp[i] = diag == 0.0 ? 1.0 : 1.0 / diag;
  }
  // x = 0: every term of A x is a product with +0.0, so for a matrix with
  // finite entries A x is +0.0 in every row and r = b - A x is b bit for bit;
  // the product is not formed.
  for (int i = 0; i < n; ++i) {
    x[i] = 0.0;
    rp[i] = b[i];
    zp[i] = wp[i] * rp[i];
    dp[i] = zp[i];
  }

  int k = 0;
  while (k < maxSteps) {
    const double rr = dotProductEucl(rp, rp, n);
    if (rr < tol) {
      return summary(k, true, rr, n);
    }
    // Formed after the test: an iteration that stops does not need it.
    A.apply(dp, qp);
    const double rz = dotProductEucl(rp, zp, n);
    const double alpha = rz / dotProductEucl(dp, qp, n);
    for (int i = 0; i < n; ++i) {
      x[i] = x[i] + alpha * dp[i];
      rNewp[i] = rp[i] - alpha * qp[i];
      zNewp[i] = wp[i] * rNewp[i];
      yp[i] = zNewp[i] - zp[i];
    }
    const double beta = dotProductEucl(rNewp, yp, n) / rz;
    for (int i = 0; i < n; ++i) {
      dp[i] = beta * dp[i] + zNewp[i];
      rp[i] = rNewp[i];
      zp[i] = zNewp[i];
    }
    ++k;
    if (k == maxSteps) {
      reportLimit(rr);
    }
  }
  return summary(k, false, 0.0, n);
}
