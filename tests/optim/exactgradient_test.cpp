// The exact gradient of the horizon problem against central differences of
// the discrete cost, for the three integrators on both schemes, a scalar and
// a distributed control and horizons 1 to 3; and the pieces the model
// provides for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes.h"
#include "les/bandedlusolver.h"
#include "model/expressionprocess.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "ode/linearmodel.h"
#include "optim/horizonproblem.h"

namespace {

struct ExactCase {
  const char* name;
  int example;
  bool implicit;
  bool distributed;
  int horizon;
  int costFuncNo = 1;
  bool tracking = false;
  // Implicit Euler with the banded LU: one factorisation per interval, the
  // adjoint's transposed solves from it.
  bool bandedLU = false;
  // The stage costs charge the start of each interval; the control
  // reference's formula.
  bool start = false;
  const char* controlRef = "";
  // A process stated by formulas whose coefficients change with time.
  bool formulas = false;
  // Crank-Nicolson (with the banded LU) instead of implicit Euler.
  bool crankNicolson = false;
  // 1 the upwind-biased scheme, 2 the Chang-Cooper scheme.
  int scheme = 1;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// The case on the Chang-Cooper scheme.
ExactCase changCooper(ExactCase c) {
  c.scheme = 2;
  return c;
}

// A small grid of the example with a control that varies over the grid and
// the intervals, away from the points where two drifts tie for the largest
// speed.
// The formulas' process: an Ornstein-Uhlenbeck process whose drift, control
// drift and diffusion change with time.
std::shared_ptr<const Process> timeDependentProcess() {
  return std::make_shared<ExpressionProcess>(ExpressionProcess::Formulas{"-x + 0.5*sin(3*t)",
                                                                         "1 + 0.05*x*t",
                                                                         "0.5 + 0.2*t",
                                                                         "normal(x, 0.5, 0.4)",
                                                                         "normal(x, 1 + t, 0.4)",
                                                                         {}},
                                             ExpressionProcess::Settings{-5.0, 5.0, 512});
}

ModelParams smallParams(const ExactCase& c, int n, int m) {
  ModelParams p{c.example,
                c.example == 1 ? -5.0 : 0.0,
                c.example == 1 ? 10.0 : 25.0,
                c.example == 1 ? 1.0 : 0.5,
                c.example == 1 ? 0.8 : 0.1,
                0.01,
                1.0,
                -10.0,
                10.0,
                n,
                c.tracking,
                true,
                c.costFuncNo,
                -1.0,
                1.0,
                m};
  p.chargeStart = c.start;
  p.controlRef = c.controlRef;
  p.schemeNo = c.scheme;
  if (c.formulas) {
    p.own = timeDependentProcess();
  }
  return p;
}

struct SmallProblem {
  explicit SmallProblem(const ExactCase& c)
      : n(c.example == 1 ? 29 : 39),
        m(c.distributed ? n : 1),
        modelOwned(smallParams(c, n, m).build()),
        model(*modelOwned) {
    const double dt = c.example == 1 ? 0.01 : 0.002;
    if (c.crankNicolson) {
      integrator = std::make_unique<CrankNicolson>(&model, &lu, CrankNicolson::Settings{dt});
    } else if (c.implicit) {
      integrator = std::make_unique<ImplEuler>(
          &model, c.bandedLU ? static_cast<LesSolver*>(&lu) : &solver, ImplEuler::Settings{dt});
    } else {
      integrator = std::make_unique<ExplEuler>(&model, ExplEuler::Settings{dt});
    }
    problem = std::make_unique<HorizonProblem>(
        model, *integrator,
        HorizonProblem::Settings{.horizon = c.horizon, .mpcStepsize = 0.1, .exactGradient = true});
    x0.resize(n);
    model.initialState(x0.data());
    u.resize(c.horizon * m);
    for (int e = 0; e < c.horizon * m; ++e) {
      u[e] = (c.example == 2 ? 0.1 : 0.5) + 0.3 * std::sin(0.7 * e + 0.3);
    }
  }

  int n;
  int m;
  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  GaussBandSolver solver;
  BandedLUSolver lu;
  std::unique_ptr<OdeSolver> integrator;
  std::unique_ptr<HorizonProblem> problem;
  std::vector<double> x0;
  std::vector<double> u;
};

class ExactGradientTest : public ::testing::TestWithParam<ExactCase> {};

// dJ/du_e = V_e g_e against (J(u + hE) - J(u - hE)) / 2h. With h = 1e-5 the
// truncation error (h^2 J''' / 6) and the rounding error (about 1e-16 J / h)
// are both far below 1e-7 of the largest entry; the adjoint route misses by
// a few per cent on these grids.
TEST_P(ExactGradientTest, AgreesWithCentralDifferences) {
  SmallProblem s(GetParam());
  HorizonProblem& problem = *s.problem;
  problem.start(0.3, s.x0.data());
  const int size = problem.size();
  std::vector<double> g(size), weights(size);
  problem.gradient(s.u.data(), g.data());
  problem.space().derivativeWeights(weights);

  const double h = 1e-5;
  double largest = 0.0;
  std::vector<double> central(size);
  for (int e = 0; e < size; ++e) {
    std::vector<double> v = s.u;
    v[e] = s.u[e] + h;
    const double up = problem.trialCost(v.data());
    v[e] = s.u[e] - h;
    const double down = problem.trialCost(v.data());
    central[e] = (up - down) / (2 * h);
    largest = std::max(largest, std::fabs(central[e]));
  }
  ASSERT_GT(largest, 1e-4);
  for (int e = 0; e < size; ++e) {
    EXPECT_NEAR(weights[e] * g[e], central[e], 1e-7 * largest) << "entry " << e;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ExactGradientTest,
    ::testing::Values(
        ExactCase{"ExplicitScalarHorizon1", 1, false, false, 1},
        ExactCase{"ExplicitScalarHorizon2", 1, false, false, 2},
        ExactCase{"ExplicitScalarHorizon3", 1, false, false, 3},
        ExactCase{"ExplicitDistributedHorizon1", 1, false, true, 1},
        ExactCase{"ExplicitDistributedHorizon2", 1, false, true, 2},
        ExactCase{"ExplicitDistributedHorizon3", 1, false, true, 3},
        ExactCase{"ImplicitScalarHorizon1", 1, true, false, 1},
        ExactCase{"ImplicitScalarHorizon2", 1, true, false, 2},
        ExactCase{"ImplicitScalarHorizon3", 1, true, false, 3},
        ExactCase{"ImplicitDistributedHorizon1", 1, true, true, 1},
        ExactCase{"ImplicitDistributedHorizon2", 1, true, true, 2},
        ExactCase{"ImplicitDistributedHorizon3", 1, true, true, 3},
        ExactCase{"Example2ExplicitDistributed", 2, false, true, 2},
        ExactCase{"Example2ImplicitScalar", 2, true, false, 2},
        ExactCase{"AdmissibleRegionCostTracked", 1, false, true, 2, 2, true},
        ExactCase{"ImplicitBandedLUScalarHorizon2", 1, true, false, 2, 1, false, true},
        ExactCase{"ImplicitBandedLUDistributedHorizon3", 1, true, true, 3, 1, false, true},
        ExactCase{"CrankNicolsonScalarHorizon2", 1, true, false, 2, 1, false, true, false, "",
                  false, true},
        ExactCase{"CrankNicolsonDistributedHorizon3", 1, true, true, 3, 1, false, true, false, "",
                  false, true},
        ExactCase{"Example2CrankNicolsonDistributed", 2, true, true, 2, 1, false, true, false, "",
                  false, true},
        ExactCase{"CrankNicolsonAdmissibleRegionCostTracked", 1, true, true, 2, 2, true, true,
                  false, "", false, true},
        ExactCase{"CrankNicolsonStartChargedFormulasWithReference", 1, true, true, 2, 1, false,
                  true, true, "0.3*sin(x) + t", true, true},
        ExactCase{"StartChargedScalarWithReference", 1, false, false, 2, 1, false, false, true,
                  "0.4 + 0.2*t"},
        ExactCase{"StartChargedDistributedWithReference", 1, true, true, 3, 1, false, true, true,
                  "0.3*sin(x) + t"},
        ExactCase{"EndChargedDistributedWithReference", 1, false, true, 2, 1, false, false, false,
                  "0.3*sin(x) - t"},
        ExactCase{"FormulasChangingWithTimeExplicit", 1, false, true, 2, 1, false, false, false, "",
                  true},
        ExactCase{"FormulasChangingWithTimeImplicitStart", 1, true, false, 2, 1, false, true, true,
                  "0.2", true},
        // The Chang-Cooper scheme: the derivative of its Bernoulli weights
        // through the Peclet numbers, with every integrator and both
        // controls; Crank-Nicolson's transposed solves and explicit halves on
        // its tridiagonal step matrix; formulas changing with time, whose
        // weights are refreshed at every step.
        changCooper({"ChangCooperExplicitScalarHorizon2", 1, false, false, 2}),
        changCooper({"ChangCooperExplicitDistributedHorizon2", 1, false, true, 2}),
        changCooper({"ChangCooperImplicitBandedLUScalarHorizon3", 1, true, false, 3, 1, false,
                     true}),
        changCooper({"ChangCooperImplicitDistributedHorizon2", 1, true, true, 2}),
        changCooper({"ChangCooperExample2ExplicitDistributed", 2, false, true, 2}),
        changCooper({"ChangCooperExample3ImplicitBandedLUScalar", 3, true, false, 2, 1, false,
                     true}),
        changCooper({"ChangCooperCrankNicolsonScalarHorizon3", 1, true, false, 3, 1, false, true,
                     false, "", false, true}),
        changCooper({"ChangCooperCrankNicolsonDistributedHorizon2", 1, true, true, 2, 1, false,
                     true, false, "", false, true}),
        changCooper({"ChangCooperExample2CrankNicolsonDistributed", 2, true, true, 2, 1, false,
                     true, false, "", false, true}),
        changCooper({"ChangCooperExample3CrankNicolsonScalar", 3, true, false, 2, 1, false, true,
                     false, "", false, true}),
        changCooper({"ChangCooperFormulasChangingWithTimeExplicit", 1, false, true, 2, 1, false,
                     false, false, "", true}),
        changCooper({"ChangCooperFormulasChangingWithTimeImplicit", 1, true, false, 2, 1, false,
                     true, false, "", true}),
        changCooper({"ChangCooperFormulasChangingWithTimeCrankNicolson", 1, true, true, 2, 1, false,
                     true, false, "", true, true})),
    [](const auto& info) { return std::string(info.param.name); });

// A model that does not provide the pieces of the exact derivative says so
// instead of giving a wrong gradient.
TEST(ExactGradientTest, ModelWithoutTheDerivativesIsRefused) {
  ScalingModel model(3, 1, 1.0, 0.1, 0.5, -10.0, 10.0);
  ExplEuler euler(&model, {0.05});
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.25, .exactGradient = true});
  const std::vector<double> x0{1.0, 0.5, 0.25};
  std::vector<double> u{0.1}, g(1);
  problem.start(0.0, x0.data());
  EXPECT_THROW(problem.gradient(u.data(), g.data()), std::logic_error);
}

}  // namespace
