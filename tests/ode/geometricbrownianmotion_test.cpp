// Accuracy against an exact solution whose diffusion varies with x: example
// 2's geometric Brownian motion dX = (mu + u) X dt + sigma X dW with a
// constant control, started from the log-normal density of log-mean 0.8 and
// log-sd 0.1, stays log-normal with log-mean 0.8 + (mu + u - sigma^2 / 2) t
// and log-variance 0.01 + sigma^2 t (on [0, 25] the density at the right end
// is negligible after 0.25). The Chang-Cooper scheme takes D' from the
// difference of D on the grid; its error falls at second order in h.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "les/bandedlusolver.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/impleuler.h"

namespace {

double logNormal(double x, double logMean, double logSd) {
  if (x <= 0.0) {
    return 0.0;
  }
  const double z = (std::log(x) - logMean) / logSd;
  return std::exp(-0.5 * z * z) / (x * logSd * std::sqrt(2.0 * std::numbers::pi));
}

// The largest deviation from the exact density after T = 0.25 of implicit
// Euler (banded LU, dt = 1e-4) with the control u on n points.
double maxError(int n, double u) {
  ModelParams params = exampleParams(2, n, 1);
  params.schemeNo = 2;
  const auto model = params.build();
  std::vector<double> x(n);
  model->initialState(x.data());
  BandedLUSolver lu;
  const double dt = 1e-4;
  ImplEuler euler(model.get(), &lu, {dt});
  euler.calc(0.0, 0.25, x.data(), &u, nullptr);
  const double t = euler.stepCount(0.25) * dt;
  const double sigma = params.sigma;
  const double logMean = 0.8 + (params.mu + u - 0.5 * sigma * sigma) * t;
  const double logSd = std::sqrt(0.01 + sigma * sigma * t);
  double error = 0.0;
  for (int i = 0; i < n; ++i) {
    error = std::max(error, std::fabs(x[i] - logNormal(model->grid().point(i), logMean, logSd)));
  }
  return error;
}

// With u = -0.5 the error falls by at least 2^1.8 from 799 to 1599 points
// and stays below 25 h^2 (measured: 20 h^2 and 22 h^2, about 1% and 0.3% of
// the peak; the cell Peclet numbers near the peak, about 1.4 and 0.7, are not
// small yet).
TEST(GeometricBrownianMotionAccuracy, ChangCooperErrorFallsAtSecondOrderInH) {
  double previous = 0.0;
  for (const int n : {799, 1599}) {
    const double h = 25.0 / (n + 1);
    const double error = maxError(n, -0.5);
    EXPECT_LT(error, 25.0 * h * h) << n << " points";
    if (previous > 0.0) {
      EXPECT_GT(std::log2(previous / error), 1.8) << previous << " -> " << error;
    }
    previous = error;
  }
}

}  // namespace
