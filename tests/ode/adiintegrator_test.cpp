// The alternating-direction integrators of the plane: a separable process
// gives the product of two 1-D implicit Chang-Cooper solutions; the
// Ornstein-Uhlenbeck process's density converges to its exact Gaussian at
// first order in dt (implicit Euler) and second order in h, and
// Peaceman-Rachford's at second order in dt; the mass a call absorbs is the
// mass it loses.

#include "ode/adiintegrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <string>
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

TEST(AdiIntegrator, SeparableProcessGivesTheProductOfTwoLineSolutions) {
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
  AdiIntegrator adi(model.get(), {.dt = dt});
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
// deviations around the mean at any time) with n by n interior points.
constexpr double kT = 0.5;
const PlaneGaussian::Vector kStart = {-1.0, -0.5};
const PlaneGaussian::Vector kControl = {0.5, 0.2};

std::shared_ptr<PlaneOrnsteinUhlenbeck> ouProcess() {
  PlaneOrnsteinUhlenbeck::Settings settings;
  settings.initialMean = kStart;
  settings.initialSd = 0.4;
  return std::make_shared<PlaneOrnsteinUhlenbeck>(settings);
}

std::shared_ptr<const PlaneGrid> ouGrid(int n) { return planeGrid(n, n, -2.8, 4.0, -2.3, 4.0); }

// The density at T = 0.5 after `steps` steps.
std::vector<double> ouSolution(int n, int steps, AdiIntegrator::Scheme scheme) {
  auto grid = ouGrid(n);
  auto model = planeModel(ouProcess(), grid, 2);
  AdiIntegrator adi(model.get(), {.dt = kT / steps, .scheme = scheme});
  std::vector<double> x(static_cast<std::size_t>(grid->size()));
  model->initialState(x.data());
  adi.calc(0.0, kT, x.data(), kControl.data(), nullptr);
  return x;
}

// The relative L2 distance of implicit Euler's density at T from the exact
// Gaussian. With `extrapolated`, the first-order time error is removed by
// the combination 2 rho(dt) - rho(2 dt).
double ouError(int n, int steps, bool extrapolated) {
  constexpr auto euler = AdiIntegrator::Scheme::ImplicitEuler;
  std::vector<double> x = ouSolution(n, steps, euler);
  if (extrapolated) {
    const std::vector<double> coarse = ouSolution(n, steps / 2, euler);
    for (std::size_t k = 0; k < x.size(); ++k) {
      x[k] = 2.0 * x[k] - coarse[k];
    }
  }
  auto process = ouProcess();
  PlaneGaussian::Vector m = kStart;
  PlaneGaussian::Matrix P = {0.16, 0.0, 0.0, 0.16};
  PlaneGaussian::propagate(process->settings().theta, process->sigmaSquared(), kControl, kT, m, P);
  auto grid = ouGrid(n);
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

TEST(AdiIntegrator, OrnsteinUhlenbeckErrorFallsAtFirstOrderInTheStep) {
  // A fine grid (h = 1/60), whose own error (0.0016) lies far below that
  // of the steps.
  const double e1 = ouError(240, 16, false);
  const double e2 = ouError(240, 32, false);
  const double e3 = ouError(240, 64, false);
  EXPECT_NEAR(std::log2(e1 / e2), 1.0, 0.15);
  EXPECT_NEAR(std::log2(e2 / e3), 1.0, 0.15);
}

TEST(AdiIntegrator, PeacemanRachfordErrorFallsAtSecondOrderInTheStep) {
  // Peaceman-Rachford's time error lies below the error of any affordable
  // grid: it is measured from the same grid's solution at 256 steps, in
  // which the grid's own error cancels.
  constexpr auto pr = AdiIntegrator::Scheme::PeacemanRachford;
  const std::vector<double> reference = ouSolution(100, 256, pr);
  const auto error = [&](int steps) {
    const std::vector<double> x = ouSolution(100, steps, pr);
    double d = 0.0;
    double norm = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
      d += (x[k] - reference[k]) * (x[k] - reference[k]);
      norm += reference[k] * reference[k];
    }
    return std::sqrt(d / norm);
  };
  const double e1 = error(8);
  const double e2 = error(16);
  const double e3 = error(32);
  EXPECT_NEAR(std::log2(e1 / e2), 2.0, 0.25);
  EXPECT_NEAR(std::log2(e2 / e3), 2.0, 0.25);
}

TEST(AdiIntegrator, OrnsteinUhlenbeckErrorFallsAtSecondOrderInTheSpacing) {
  // The time error removed by extrapolation in dt; h = 4/61 and 4/121.
  const double coarse = ouError(60, 512, true);
  const double fine = ouError(120, 512, true);
  const double order = std::log(coarse / fine) / std::log(121.0 / 61.0);
  EXPECT_NEAR(order, 2.0, 0.2);
}

struct BalanceCase {
  const char* name;
  AdiIntegrator::Scheme scheme;
  // 2, or 0 for one vector per point.
  int controlDim;
  bool timeDependent;
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class AdiMassBalance : public testing::TestWithParam<BalanceCase> {};

// The test process's bump near the lower right corner of [-2, 2] x [-1.5,
// 1.5], pushed out by u = (1.5, -1): over two intervals of eight steps the
// mass at the end and the mass absorbed add up to the mass at the start to
// rounding (the line fluxes telescope; every sweep's outflow is counted on
// the state it acts on), and a part of the mass far above rounding leaves.
TEST_P(AdiMassBalance, AbsorbedMassIsTheLossOfMassToRounding) {
  const BalanceCase& c = GetParam();
  auto process = std::make_shared<FunctionPlaneProcess>();
  process->timeDependent = c.timeDependent;
  process->initial = [](double x, double y) {
    return std::exp(-4.0 * ((x - 1.2) * (x - 1.2) + (y + 0.8) * (y + 0.8)));
  };
  auto grid = planeGrid(31, 25);
  const int controlDim = c.controlDim == 2 ? 2 : 2 * grid->size();
  auto model = planeModel(process, grid, controlDim, 2);
  AdiIntegrator adi(model.get(), {.dt = 0.05, .scheme = c.scheme});
  std::vector<double> u(static_cast<std::size_t>(controlDim));
  const std::size_t half = u.size() / 2;
  std::fill(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(half), 1.5);
  std::fill(u.begin() + static_cast<std::ptrdiff_t>(half), u.end(), -1.0);
  std::vector<double> x(static_cast<std::size_t>(grid->size()));
  model->initialState(x.data());
  const auto mass = [&] { return grid->cellArea() * std::accumulate(x.begin(), x.end(), 0.0); };
  for (int interval = 0; interval < 2; ++interval) {
    const double before = mass();
    adi.calc(0.4 * interval, 0.4, x.data(), u.data(), nullptr);
    const double absorbed = adi.absorbedMass();
    EXPECT_NEAR(mass() + absorbed, before, 1e-13 * before) << "interval " << interval;
    EXPECT_GT(absorbed, 1e-3 * before) << "interval " << interval;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AdiMassBalance,
    testing::Values(BalanceCase{"ImplicitEulerConstantControl",
                                AdiIntegrator::Scheme::ImplicitEuler, 2, false},
                    BalanceCase{"PeacemanRachfordConstantControl",
                                AdiIntegrator::Scheme::PeacemanRachford, 2, false},
                    BalanceCase{"ImplicitEulerDistributedControlChangingWithTime",
                                AdiIntegrator::Scheme::ImplicitEuler, 0, true},
                    BalanceCase{"PeacemanRachfordDistributedControlChangingWithTime",
                                AdiIntegrator::Scheme::PeacemanRachford, 0, true}),
    [](const testing::TestParamInfo<BalanceCase>& info) { return std::string(info.param.name); });

}  // namespace
