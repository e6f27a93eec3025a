// Accuracy against an exact solution: the density of example 1's
// Ornstein-Uhlenbeck process with a constant control (uncontrolled and u = 2)
// stays normal with known mean and variance (OrnsteinUhlenbeckDensity). Both
// integrators converge to it on both schemes: implicit Euler at first order
// in dt and second order in h (the upwind scheme's second-order diffusion
// and third-order drift stencils, the Chang-Cooper fluxes, central where
// the Peclet numbers are small as they are here); explicit Euler, stable
// only for dt below about 1.1 h^2 to 1.5 h^2, along dt = h^2 at second
// order in h.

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
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"

namespace {

constexpr double mu = 1.0;
constexpr double sigma = 0.8;
constexpr double T = 0.5;

enum class Integrator { Explicit, Implicit, CrankNicolson };
enum class Scheme { Upwind = 1, ChangCooper = 2 };

void PrintTo(Scheme scheme, std::ostream* os) {
  *os << (scheme == Scheme::Upwind ? "upwind" : "Chang-Cooper");
}

const char* name(Integrator integrator) {
  switch (integrator) {
    case Integrator::Explicit:
      return "explicit";
    case Integrator::Implicit:
      return "implicit";
    case Integrator::CrankNicolson:
      return "crankNicolson";
  }
  return "";
}

void PrintTo(Integrator integrator, std::ostream* os) { *os << name(integrator); }

std::unique_ptr<FokkerPlanck1D> exampleOne(int n, Scheme scheme = Scheme::Upwind) {
  ModelParams params{1,    -5.0, 10.0,  mu,   sigma, 0.001, 1.0, -10.0,
                     10.0, n,    false, true, 1,     0.0,   0.5, 1};
  params.schemeNo = static_cast<int>(scheme);
  return params.build();
}

// The state after the intervals [k T, (k + 1) T] with the scalar controls
// given, from the initial density, on model's grid.
std::vector<double> integrate(Integrator integrator, FokkerPlanck1D& model, double dt,
                              const std::vector<double>& controls) {
  std::vector<double> x(model.getStateDimension());
  model.initialState(x.data());
  BandedLUSolver lu;
  std::unique_ptr<OdeSolver> solver;
  switch (integrator) {
    case Integrator::Explicit:
      solver = std::make_unique<ExplEuler>(&model, ExplEuler::Settings{dt});
      break;
    case Integrator::Implicit:
      solver = std::make_unique<ImplEuler>(&model, &lu, ImplEuler::Settings{dt});
      break;
    case Integrator::CrankNicolson:
      solver = std::make_unique<CrankNicolson>(&model, &lu, CrankNicolson::Settings{dt});
      break;
  }
  for (std::size_t k = 0; k < controls.size(); ++k) {
    solver->calc(static_cast<double>(k) * T, T, x.data(), &controls[k], nullptr);
  }
  return x;
}

// The largest deviation from the exact density at the grid points after
// integrating [0, T] with a constant scalar control u.
double maxError(Integrator integrator, int n, double dt, double u, Scheme scheme = Scheme::Upwind) {
  const auto modelOwned = exampleOne(n, scheme);
  FokkerPlanck1D& model = *modelOwned;
  const std::vector<double> x = integrate(integrator, model, dt, {u});
  const double t = std::ceil(T / dt) * dt;
  const OrnsteinUhlenbeckDensity exact(mu, sigma, u);
  double error = 0.0;
  for (int i = 0; i < n; ++i) {
    error = std::max(error, std::abs(x[i] - exact(model.grid().point(i), t)));
  }
  return error;
}

std::string label(Integrator integrator, double u, Scheme scheme) {
  return std::string(scheme == Scheme::Upwind ? "upwind_" : "changCooper_") + name(integrator) +
         (u == 0.0 ? "_uncontrolled" : "_constantControl");
}

class OrnsteinUhlenbeckAccuracy
    : public ::testing::TestWithParam<std::tuple<Integrator, double, Scheme>> {};

// Along dt = h^2 the error falls by at least 2^1.8 from 399 to 799 points and
// stays below 2 h^2 (measured: 0.1 h^2 to 1.8 h^2; the Chang-Cooper scheme's
// explicit steps 0.11 h^2 and 0.72 h^2). Its implicit steps, whose time error
// adds to its error in h, are measured at a fixed small dt below.
TEST_P(OrnsteinUhlenbeckAccuracy, ErrorFallsAtSecondOrderInHAlongDtEqualHSquared) {
  const auto [integrator, u, scheme] = GetParam();
  double previous = 0.0;
  for (const int n : {399, 799}) {
    const double h = 10.0 / (n + 1);
    const double error = maxError(integrator, n, h * h, u, scheme);
    EXPECT_LT(error, 2.0 * h * h) << n << " points";
    if (previous > 0.0) {
      EXPECT_GT(std::log2(previous / error), 1.8) << previous << " -> " << error;
    }
    previous = error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IntegratorsAndControls, OrnsteinUhlenbeckAccuracy,
    ::testing::Values(std::tuple(Integrator::Explicit, 0.0, Scheme::Upwind),
                      std::tuple(Integrator::Explicit, 2.0, Scheme::Upwind),
                      std::tuple(Integrator::Implicit, 0.0, Scheme::Upwind),
                      std::tuple(Integrator::Implicit, 2.0, Scheme::Upwind),
                      std::tuple(Integrator::Explicit, 0.0, Scheme::ChangCooper),
                      std::tuple(Integrator::Explicit, 2.0, Scheme::ChangCooper)),
    [](const ::testing::TestParamInfo<OrnsteinUhlenbeckAccuracy::ParamType>& info) {
      return label(std::get<0>(info.param), std::get<1>(info.param), std::get<2>(info.param));
    });

// The Chang-Cooper scheme's implicit steps at a fixed dt = 1e-5, whose time
// error (below 2e-5) is small beside the error in h: it falls by at least
// 2^1.8 from 99 to 199 to 399 points and stays below 1.5 h^2 (measured:
// 0.24 h^2 uncontrolled, 0.94 h^2 to 0.98 h^2 with u = 2).
TEST(OrnsteinUhlenbeckAccuracy, ChangCooperImplicitErrorFallsAtSecondOrderInHAtFixedSmallDt) {
  for (const double u : {0.0, 2.0}) {
    double previous = 0.0;
    for (const int n : {99, 199, 399}) {
      const double h = 10.0 / (n + 1);
      const double error = maxError(Integrator::Implicit, n, 1e-5, u, Scheme::ChangCooper);
      EXPECT_LT(error, 1.5 * h * h) << "u " << u << ", " << n << " points";
      if (previous > 0.0) {
        EXPECT_GT(std::log2(previous / error), 1.8) << previous << " -> " << error;
      }
      previous = error;
    }
  }
}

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

// Crank-Nicolson at 1599 points: its time error dominates from dt = 0.0125
// up (with u = 2; uncontrolled from 0.025, below which it meets the space
// error) and falls by four when dt halves (measured: 4.19 uncontrolled, 4.01
// and 3.88 with u = 2); at the step the accuracy table gives for 1e-3,
// dt = 0.025 (20 steps per interval), it stays below 1e-3.
TEST(OrnsteinUhlenbeckAccuracy, CrankNicolsonErrorFallsAtSecondOrderInDt) {
  struct Case {
    double u;
    std::vector<double> steps;
  };
  for (const Case& c : {Case{0.0, {0.05, 0.025}}, Case{2.0, {0.05, 0.025, 0.0125}}}) {
    double previous = 0.0;
    for (const double dt : c.steps) {
      const double error = maxError(Integrator::CrankNicolson, 1599, dt, c.u);
      EXPECT_LT(error, 2.0 * dt * dt) << "u " << c.u << ", dt " << dt;
      if (previous > 0.0) {
        const double ratio = previous / error;
        EXPECT_GT(ratio, 3.5) << "u " << c.u << ", dt " << dt;
        EXPECT_LT(ratio, 4.5) << "u " << c.u << ", dt " << dt;
      }
      previous = error;
    }
  }
  EXPECT_LT(maxError(Integrator::CrankNicolson, 1599, 0.025, 2.0), 1e-3);
}

// Three intervals of different controls, within the |u| <= 2 that the
// table's step was chosen for, on 1599 points: Crank-Nicolson at dt = 0.025
// gives the densities of implicit Euler at dt = 5e-5 (itself within about
// 1e-4 of the exact ones) to within that step's 1e-3. (A stronger drift
// needs a smaller step: with u = 4 the error at dt = 0.025 is 5.5e-3.)
TEST(OrnsteinUhlenbeckAccuracy, CrankNicolsonMatchesImplicitEulerAtASmallStep) {
  const auto modelOwned = exampleOne(1599);
  const std::vector<double> controls = {2.0, -1.0, 1.5};
  const std::vector<double> coarse =
      integrate(Integrator::CrankNicolson, *modelOwned, 0.025, controls);
  const std::vector<double> fine = integrate(Integrator::Implicit, *modelOwned, 5e-5, controls);
  double largest = 0.0;
  double difference = 0.0;
  for (std::size_t i = 0; i < fine.size(); ++i) {
    largest = std::max(largest, fine[i]);
    difference = std::max(difference, std::abs(coarse[i] - fine[i]));
  }
  EXPECT_GT(largest, 0.5);
  EXPECT_LT(difference, 1e-3);
}

}  // namespace
