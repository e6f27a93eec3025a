// Densities that stay densities: implicit Euler with the banded LU at any
// dt, and explicit Euler at the step limit the scheme states, keep every
// value of the Chang-Cooper scheme's density non-negative (exactly, not to a
// tolerance) on the three examples and on each with a ten times steeper
// drift. And the mass h sum_i x_i of either scheme's density changes over an
// integration by what each integrator counts as absorbed at the ends, to
// rounding, also where the coefficients change from step to step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "les/bandedlusolver.h"
#include "model/expressionprocess.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"

namespace {

struct DensityCase {
  const char* name;
  int example;
  // The drift coefficient mu times this.
  double steepness;
};

void PrintTo(const DensityCase& c, std::ostream* os) { *os << c.name; }

// The example on 199 points with a distributed control and the given scheme.
std::unique_ptr<FokkerPlanck1D> modelOf(const DensityCase& c, int scheme) {
  ModelParams params = exampleParams(c.example, 199, 199);
  params.mu *= c.steepness;
  params.schemeNo = scheme;
  return params.build();
}

// A control that varies over the grid, within the bounds.
std::vector<double> controlOf(const FokkerPlanck1D& model, std::mt19937& rng) {
  const int m = model.getControlDimension();
  std::vector<double> lower(m), upper(m);
  model.getControlBounds(lower.data(), upper.data());
  return randomVector(rng, m, lower[0], upper[0]);
}

int negativeValues(const std::vector<double>& v) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [](double x) { return x < 0; }));
}

double massOf(const FokkerPlanck1D& model, const std::vector<double>& x) {
  double sum = 0.0;
  for (const double value : x) {
    sum += value;
  }
  return model.grid().spacing() * sum;
}

class DensityPositivity : public ::testing::TestWithParam<DensityCase> {};

// Four intervals of 0.25 under four controls, every state of every step.
TEST_P(DensityPositivity, ImplicitEulerKeepsEveryValueNonNegativeAtAnyStep) {
  for (const double dt : {1e-4, 1e-3, 1e-2, 0.125}) {
    SCOPED_TRACE("dt " + std::to_string(dt));
    const auto model = modelOf(GetParam(), 2);
    BandedLUSolver lu;
    ImplEuler euler(model.get(), &lu, {dt});
    const int n = model->getStateDimension();
    std::vector<double> x(n);
    model->initialState(x.data());
    ASSERT_EQ(negativeValues(x), 0);
    std::vector<double> traj(static_cast<std::size_t>(euler.stepCount(0.25)) * n);
    std::mt19937 rng(7);
    for (int interval = 0; interval < 4; ++interval) {
      const std::vector<double> u = controlOf(*model, rng);
      euler.calc(0.25 * interval, 0.25, x.data(), u.data(), traj.data());
      ASSERT_EQ(negativeValues(traj), 0) << "interval " << interval;
    }
  }
}

// dt = 1 / max |A_ii| for each interval's control, the bound itself.
TEST_P(DensityPositivity, ExplicitEulerAtItsLimitKeepsEveryValueNonNegative) {
  const auto model = modelOf(GetParam(), 2);
  const int n = model->getStateDimension();
  std::vector<double> x(n);
  model->initialState(x.data());
  std::mt19937 rng(9);
  for (int interval = 0; interval < 4; ++interval) {
    const std::vector<double> u = controlOf(*model, rng);
    model->scheme().refresh(0.0, u.data());
    const double dt = model->scheme().explicitStepLimit();
    ExplEuler euler(model.get(), {dt});
    const double T = 400 * dt;
    std::vector<double> traj(static_cast<std::size_t>(euler.stepCount(T)) * n);
    euler.calc(0.0, T, x.data(), u.data(), traj.data());
    ASSERT_EQ(negativeValues(traj), 0) << "interval " << interval << ", dt " << dt;
  }
}

INSTANTIATE_TEST_SUITE_P(ExamplesAndSteepDrifts, DensityPositivity,
                         ::testing::Values(DensityCase{"OrnsteinUhlenbeck", 1, 1.0},
                                           DensityCase{"OrnsteinUhlenbeckSteep", 1, 10.0},
                                           DensityCase{"GrowthControlled", 2, 1.0},
                                           DensityCase{"GrowthControlledSteep", 2, 10.0},
                                           DensityCase{"AdditiveControl", 3, 1.0},
                                           DensityCase{"AdditiveControlSteep", 3, 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Integrator { Explicit, Implicit, CrankNicolson };

struct BalanceCase {
  const char* name;
  int example;
  int scheme;
  Integrator integrator;
  // A process stated by formulas whose drift and diffusion change with
  // time and that pushes its mass through the right end, instead of the
  // example's.
  bool formulas = false;
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<const Process> outflowingProcess() {
  return std::make_shared<ExpressionProcess>(
      ExpressionProcess::Formulas{
          "2 + sin(5*t)", "1", "0.5 + 0.2*t", "normal(x, 3, 0.6)", "normal(x, 0, 1)", {}},
      ExpressionProcess::Settings{-5.0, 5.0, 512});
}

class MassBalance : public ::testing::TestWithParam<BalanceCase> {};

// Over two intervals of 0.25 (625 explicit or 125 implicit steps each) the
// mass at the end and the mass absorbed add up to the mass at the start to
// rounding: the interior fluxes cancel, and the integrator counts the
// boundary outflow of the states its step acts on (Crank-Nicolson half of
// the start state's under the start's operator and half of the new state's
// under the new one's).
TEST_P(MassBalance, AbsorbedMassIsTheLossOfMassToRounding) {
  const BalanceCase& c = GetParam();
  ModelParams params = exampleParams(c.example, 199, 199);
  params.schemeNo = c.scheme;
  if (c.formulas) {
    params.own = outflowingProcess();
  }
  const auto model = params.build();
  const bool explicitSteps = c.integrator == Integrator::Explicit;
  const double dt = !explicitSteps ? 0.002 : (c.example == 1 ? 0.0004 : 0.0002);
  BandedLUSolver lu;
  std::unique_ptr<OdeSolver> integrator;
  switch (c.integrator) {
    case Integrator::Explicit:
      integrator = std::make_unique<ExplEuler>(model.get(), ExplEuler::Settings{dt});
      break;
    case Integrator::Implicit:
      integrator = std::make_unique<ImplEuler>(model.get(), &lu, ImplEuler::Settings{dt});
      break;
    case Integrator::CrankNicolson:
      integrator = std::make_unique<CrankNicolson>(model.get(), &lu, CrankNicolson::Settings{dt});
      break;
  }
  std::vector<double> x(model->getStateDimension());
  model->initialState(x.data());
  std::mt19937 rng(11);
  for (int interval = 0; interval < 2; ++interval) {
    const double before = massOf(*model, x);
    const std::vector<double> u = controlOf(*model, rng);
    integrator->calc(0.25 * interval, 0.25, x.data(), u.data(), nullptr);
    const double absorbed = integrator->absorbedMass();
    EXPECT_NEAR(massOf(*model, x) + absorbed, before, 1e-13 * before) << "interval " << interval;
    EXPECT_NE(absorbed, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SchemesAndIntegrators, MassBalance,
    ::testing::Values(
        BalanceCase{"UpwindExplicitExample1", 1, 1, Integrator::Explicit},
        BalanceCase{"UpwindImplicitExample2", 2, 1, Integrator::Implicit},
        BalanceCase{"UpwindCrankNicolsonExample2", 2, 1, Integrator::CrankNicolson},
        BalanceCase{"UpwindCrankNicolsonFormulasChangingWithTime", 1, 1, Integrator::CrankNicolson,
                    true},
        BalanceCase{"ChangCooperExplicitExample1", 1, 2, Integrator::Explicit},
        BalanceCase{"ChangCooperExplicitExample3", 3, 2, Integrator::Explicit},
        BalanceCase{"ChangCooperImplicitExample1", 1, 2, Integrator::Implicit},
        BalanceCase{"ChangCooperImplicitExample2", 2, 2, Integrator::Implicit},
        BalanceCase{"ChangCooperCrankNicolsonExample1", 1, 2, Integrator::CrankNicolson},
        BalanceCase{"ChangCooperCrankNicolsonExample2", 2, 2, Integrator::CrankNicolson},
        BalanceCase{"ChangCooperExplicitFormulasChangingWithTime", 1, 2, Integrator::Explicit,
                    true},
        BalanceCase{"ChangCooperImplicitFormulasChangingWithTime", 1, 2, Integrator::Implicit,
                    true},
        BalanceCase{"ChangCooperCrankNicolsonFormulasChangingWithTime", 1, 2,
                    Integrator::CrankNicolson, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A state that is zero where the columns reach beyond the ends has no
// outflow: one explicit step keeps its mass to rounding (the sums of 199
// values) and absorbs nothing, on either scheme.
TEST(MassBalanceStep, ZeroOutflowConservesTheMass) {
  for (const int scheme : {1, 2}) {
    for (const int example : {1, 3}) {
      SCOPED_TRACE("scheme " + std::to_string(scheme) + ", example " + std::to_string(example));
      const auto model = modelOf({"", example, 1.0}, scheme);
      const int n = model->getStateDimension();
      std::vector<double> x(n);
      model->initialState(x.data());
      x[0] = x[1] = x[n - 2] = x[n - 1] = 0.0;
      const double before = massOf(*model, x);
      ExplEuler euler(model.get(), {1e-4});
      std::mt19937 rng(13);
      const std::vector<double> u = controlOf(*model, rng);
      euler.calc(0.0, 1e-4, x.data(), u.data(), nullptr);
      EXPECT_EQ(euler.absorbedMass(), 0.0);
      EXPECT_NEAR(massOf(*model, x), before, 1e-14 * before);
    }
  }
}

}  // namespace
