// Accuracy against an exact solution: the density of example 1's
// Ornstein-Uhlenbeck process with a constant control (uncontrolled and u = 2)
// stays normal with known mean and variance (OrnsteinUhlenbeckDensity). Both
// integrators converge to it: implicit Euler at first order in dt and, with
// the second-order diffusion and third-order drift stencils, second order in
// h; explicit Euler, stable only for dt below about 1.1 h^2 to 1.5 h^2,
// along dt = h^2 at second order in h.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "les/bandedlusolver.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "model/ornsteinuhlenbeckdensity.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"

namespace {

constexpr double mu = 1.0;
constexpr double sigma = 0.8;
constexpr double T = 0.5;

enum class Integrator { Explicit, Implicit };

void PrintTo(Integrator integrator, std::ostream* os) {
  *os << (integrator == Integrator::Explicit ? "explicit" : "implicit");
}

// The largest deviation from the exact density at the grid points after
// integrating [0, T] with a constant scalar control u.
double maxError(Integrator integrator, int n, double dt, double u) {
  const auto modelOwned =
      ModelParams{1, -5.0, 10.0, mu, sigma, 0.001, 1.0, -10.0, 10.0, n, false, true, 1, 0.0, 0.5, 1}
          .build();
  FokkerPlanck1D& model = *modelOwned;
  std::vector<double> x(n);
  model.initialState(x.data());
  BandedLUSolver lu;
  std::unique_ptr<OdeSolver> solver;
  if (integrator == Integrator::Explicit) {
    solver = std::make_unique<ExplEuler>(&model, ExplEuler::Settings{dt});
  } else {
    solver = std::make_unique<ImplEuler>(&model, &lu, ImplEuler::Settings{dt});
  }
  const double control[1] = {u};
  solver->calc(0.0, T, x.data(), control, nullptr);
  const double t = solver->stepCount(T) * dt;
  const OrnsteinUhlenbeckDensity exact(mu, sigma, u);
  double error = 0.0;
  for (int i = 0; i < n; ++i) {
    error = std::max(error, std::abs(x[i] - exact(model.grid().point(i), t)));
  }
  return error;
}

std::string label(Integrator integrator, double u) {
  return std::string(integrator == Integrator::Explicit ? "explicit" : "implicit") +
         (u == 0.0 ? "_uncontrolled" : "_constantControl");
}

class OrnsteinUhlenbeckAccuracy : public ::testing::TestWithParam<std::tuple<Integrator, double>> {
};

// Along dt = h^2 the error falls by at least 2^1.8 from 399 to 799 points and
// stays below 2 h^2 (measured: 0.1 h^2 to 1.8 h^2).
TEST_P(OrnsteinUhlenbeckAccuracy, ErrorFallsAtSecondOrderInHAlongDtEqualHSquared) {
  const auto [integrator, u] = GetParam();
  double previous = 0.0;
  for (const int n : {399, 799}) {
    const double h = 10.0 / (n + 1);
    const double error = maxError(integrator, n, h * h, u);
    EXPECT_LT(error, 2.0 * h * h) << n << " points";
    if (previous > 0.0) {
      EXPECT_GT(std::log2(previous / error), 1.8) << previous << " -> " << error;
    }
    previous = error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IntegratorsAndControls, OrnsteinUhlenbeckAccuracy,
    ::testing::Combine(::testing::Values(Integrator::Explicit, Integrator::Implicit),
                       ::testing::Values(0.0, 2.0)),
    [](const ::testing::TestParamInfo<OrnsteinUhlenbeckAccuracy::ParamType>& info) {
      return label(std::get<0>(info.param), std::get<1>(info.param));
    });

// At 1599 points (spatial error about 1e-5) the time error of implicit Euler
// dominates from dt = 0.005 up: it halves with dt and stays below 2 dt
// (measured: 0.36 dt uncontrolled, 1.6 dt with u = 2). Explicit Euler cannot
// take these steps at all on this grid (its limit is about 6e-5).
TEST(OrnsteinUhlenbeckAccuracy, ImplicitErrorFallsAtFirstOrderInDt) {
  for (const double u : {0.0, 2.0}) {
    double previous = 0.0;
    for (const double dt : {0.02, 0.01, 0.005}) {
      const double error = maxError(Integrator::Implicit, 1599, dt, u);
      EXPECT_LT(error, 2.0 * dt) << "u " << u << ", dt " << dt;
      if (previous > 0.0) {
        const double ratio = previous / error;
        EXPECT_GT(ratio, 1.8) << "u " << u << ", dt " << dt;
        EXPECT_LT(ratio, 2.2) << "u " << u << ", dt " << dt;
      }
      previous = error;
    }
  }
}

}  // namespace
