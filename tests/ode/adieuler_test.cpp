// The alternating-direction implicit Euler step of the plane: a separable
// process gives the product of two 1-D implicit Chang-Cooper solutions, and
// the Ornstein-Uhlenbeck process's density converges to its exact Gaussian
// at first order in dt and second order in h.

#include "ode/adieuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "model/bernoulliweight.h"
#include "model/planegaussian.h"
#include "model/planeornsteinuhlenbeck.h"
#include "support/gaussbandsolver.h"
#include "support/planefixtures.h"

namespace {

using fpmpctest::FunctionPlaneProcess;
using fpmpctest::planeGrid;
using fpmpctest::planeModel;

// One implicit Euler step of the 1-D Chang-Cooper scheme on the n interior
// points of (x0, x0 + (n + 1) h), formed from the flux formula and solved
// densely: a = D(face) / 2, beta = b(face) - (D(R) - D(L)) / (2 h),
// F = a/h (B(-w) rho_L - B(w) rho_R), w = h beta / a.
std::vector<double> implicitLineStep(const std::vector<double>& rho, double x0, double h, double dt,
                                     double (*b)(double), double (*D)(double)) {
  const int n = static_cast<int>(rho.size());
  std::vector<double> plus(n + 1), minus(n + 1);
  for (int f = 0; f <= n; ++f) {
    const double face = x0 + (f + 0.5) * h;
    const double a = 0.5 * D(face);
    const double beta = b(face) - (D(x0 + (f + 1) * h) - D(x0 + f * h)) / (2 * h);
    const double w = h * beta / a;
    plus[f] = a / h * BernoulliWeight::value(-w);
    minus[f] = a / h * BernoulliWeight::value(w);
  }
  // Band of I - dt A: columns i-1, i, i+1.
  std::vector<double> band(3 * n, 0.0);
  for (int i = 0; i < n; ++i) {
    band[3 * i] = -dt / h * plus[i];
    band[3 * i + 1] = 1.0 + dt / h * (plus[i + 1] + minus[i]);
    band[3 * i + 2] = -dt / h * minus[i + 1];
  }
  std::vector<double> next(n);
  GaussBandSolver().calc(band.data(), rho.data(), next.data(), n, 3);
  return next;
}

TEST(AdiEuler, SeparableProcessGivesTheProductOfTwoLineSolutions) {
  // b = (0.3 - x + u_1, 0.5 - 0.8 y + u_2), D = (0.1 + 0.05 x^2, 0.2).
  static constexpr double u1 = 0.4, u2 = -0.3;
  auto process = std::make_shared<FunctionPlaneProcess>();
  process->drift = [](int k, double x, double y) { return k == 0 ? 0.3 - x : 0.5 - 0.8 * y; };
  process->gain = [](int k, int l, double, double) { return k == l ? 1.0 : 0.0; };
  process->diffusionOf = [](int k, double x, double) { return k == 0 ? 0.1 + 0.05 * x * x : 0.2; };
  const auto g = [](double x) { return std::exp(-3.0 * (x - 0.2) * (x - 0.2)); };
  const auto hy = [](double y) { return 1.0 + std::sin(y); };
  process->initial = [&](double x, double y) { return g(x) * hy(y); };
  auto grid = planeGrid(17, 12);
  auto model = planeModel(process, grid, 2);
  const double dt = 0.0625;
  const int steps = 6;
  AdiEuler adi(model.get(), {.dt = dt});
  std::vector<double> x(static_cast<std::size_t>(grid->size()));
  model->initialState(x.data());
  const double u[2] = {u1, u2};
  adi.calc(0.0, steps * dt, x.data(), u, nullptr);

  std::vector<double> lineX(grid->nx()), lineY(grid->ny());
  for (int i = 0; i < grid->nx(); ++i) {
    lineX[i] = g(grid->x().point(i));
  }
  for (int j = 0; j < grid->ny(); ++j) {
    lineY[j] = hy(grid->y().point(j));
  }
  for (int k = 0; k < steps; ++k) {
    lineX = implicitLineStep(
        lineX, grid->x().left(), grid->x().spacing(), dt, [](double s) { return 0.3 - s + u1; },
        [](double s) { return 0.1 + 0.05 * s * s; });
    lineY = implicitLineStep(
        lineY, grid->y().left(), grid->y().spacing(), dt,
        [](double s) { return 0.5 - 0.8 * s + u2; }, [](double) { return 0.2; });
  }
  for (int j = 0; j < grid->ny(); ++j) {
    for (int i = 0; i < grid->nx(); ++i) {
      const double expected = lineX[i] * lineY[j];
      EXPECT_NEAR(x[grid->index(i, j)], expected, 1e-13 * (1.0 + expected)) << i << ", " << j;
    }
  }
}

// The benchmark's Ornstein-Uhlenbeck process started from N((-1, -0.5),
// 0.4^2 I) under u = (0.5, 0.2) on [-2.8, 1.2] x [-2.3, 1.7] (4.5 standard
// deviations around the mean at any time) with n by n interior points:
// the relative L2 distance at T = 0.5 from the exact Gaussian. With
// `extrapolated`, the first-order time error is removed by the combination
// 2 rho(dt) - rho(2 dt).
double ouError(int n, int steps, bool extrapolated) {
  constexpr double T = 0.5;
  const PlaneGaussian::Vector m0 = {-1.0, -0.5};
  const PlaneGaussian::Vector u = {0.5, 0.2};
  PlaneOrnsteinUhlenbeck::Settings settings;
  settings.initialMean = m0;
  settings.initialSd = 0.4;
  auto process = std::make_shared<PlaneOrnsteinUhlenbeck>(settings);
  auto grid = planeGrid(n, n, -2.8, 4.0, -2.3, 4.0);
  auto model = planeModel(process, grid, 2);
  const auto solve = [&](int count) {
    AdiEuler adi(model.get(), {.dt = T / count});
    std::vector<double> x(static_cast<std::size_t>(grid->size()));
    model->initialState(x.data());
    adi.calc(0.0, T, x.data(), u.data(), nullptr);
    return x;
  };
  std::vector<double> x = solve(steps);
  if (extrapolated) {
    const std::vector<double> coarse = solve(steps / 2);
    for (std::size_t k = 0; k < x.size(); ++k) {
      x[k] = 2.0 * x[k] - coarse[k];
    }
  }
  PlaneGaussian::Vector m = m0;
  PlaneGaussian::Matrix P = {0.16, 0.0, 0.0, 0.16};
  PlaneGaussian::propagate(settings.theta, process->sigmaSquared(), u, T, m, P);
  double error = 0.0;
  double norm = 0.0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double exact = PlaneGaussian::density(m, P, grid->x().point(i), grid->y().point(j));
      const double d = x[grid->index(i, j)] - exact;
      error += d * d;
      norm += exact * exact;
    }
  }
  return std::sqrt(error / norm);
}

TEST(AdiEuler, OrnsteinUhlenbeckErrorFallsAtFirstOrderInTheStep) {
  // A fine grid (h = 1/60), whose own error (0.0016) lies far below that
  // of the steps.
  const double e1 = ouError(240, 16, false);
  const double e2 = ouError(240, 32, false);
  const double e3 = ouError(240, 64, false);
  EXPECT_NEAR(std::log2(e1 / e2), 1.0, 0.15);
  EXPECT_NEAR(std::log2(e2 / e3), 1.0, 0.15);
}

TEST(AdiEuler, OrnsteinUhlenbeckErrorFallsAtSecondOrderInTheSpacing) {
  // The time error removed by extrapolation in dt; h = 4/61 and 4/121.
  const double coarse = ouError(60, 512, true);
  const double fine = ouError(120, 512, true);
  const double order = std::log(coarse / fine) / std::log(121.0 / 61.0);
  EXPECT_NEAR(order, 2.0, 0.2);
}

}  // namespace
