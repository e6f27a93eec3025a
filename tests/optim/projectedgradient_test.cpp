// The projected gradient iteration: its messages and exits, worked by hand on
// a problem with J(u) = lambda u^2 / 2 and g = lambda u (one interval, one
// control value, no state cost), its results, and a real horizon problem of
// example 1.

#include "optim/projectedgradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fakes.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/horizonproblem.h"
#include "support/recordingsink.h"

namespace {

struct CalcRun {
  std::string output;
  double u;
  OptimizerSummary summary;
};

// One calc of the hand-worked problem.
CalcRun runScalar(double u0, double lambda, double ub, double tol, int maxSteps,
                  bool useLinesearch = false) {
  ScalingModel model(2, 1, 0.0, lambda, 0.5, -10.0, ub);
  RecordingEuler euler(&model, 0.01);
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.1});
  ProjectedGradient pg(problem, {tol, maxSteps, useLinesearch}, fpmpctest::stdoutSink());
  std::vector<double> x{1.0, 2.0}, u{u0}, costs(2), adjoint(2), desired(2);
  ::testing::internal::CaptureStdout();
  const OptimizerSummary summary = pg.calc(x.data(), u.data(), costs.data(), costs.data() + 1, 0.0,
                                           1, 0, adjoint.data(), desired.data());
  return {::testing::internal::GetCapturedStdout(), u[0], summary};
}

// How the call ended and its counts: one gradient per iteration and one for
// the initial guess.
void expectSummary(const OptimizerSummary& s, OptimizerOutcome outcome, int iterations) {
  EXPECT_EQ(s.outcome, outcome);
  EXPECT_EQ(s.iterations, iterations);
  EXPECT_EQ(s.gradientEvaluations, iterations + 1);
  EXPECT_EQ(s.linearSolves, 0);
}

const std::string gradientZero = "ProjectedGradient::calc: gradient = 0. Aborting.\n";
const std::string residualSmall =
    "ProjectedGradient::calc: ||u_k - u_k(1)|| <= tauR * ||u_0 - u_0(1)|| + tauA. Aborting.\n";

TEST(ProjectedGradientTest, NoIterationAndNoMessageWithoutSteps) {
  const CalcRun r = runScalar(4.0, 1.0, 10.0, 1e-6, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.u, 4.0);
  expectSummary(r.summary, OptimizerOutcome::IterationLimit, 0);
}

TEST(ProjectedGradientTest, ZeroGradientAtTheStart) {
  // ||g|| = 4 below the tolerance 10.
  const CalcRun r = runScalar(4.0, 1.0, 10.0, 10.0, 5);
  EXPECT_EQ(r.output, gradientZero + "Steps needed: 0\n");
  EXPECT_EQ(r.u, 4.0);
  expectSummary(r.summary, OptimizerOutcome::GradientZero, 0);
  EXPECT_EQ(r.summary.finalResidual, 4.0);
}

TEST(ProjectedGradientTest, SingleIterationReportsTheLimitOnly) {
  // sigma = min(1 / ||g||, 1) = 0.25: u = 4 - 0.25 * 4 = 3, ||g|| = 3.
  const CalcRun r = runScalar(4.0, 1.0, 10.0, 1e-6, 1);
  EXPECT_EQ(r.output, "May not converge!!\nnormGradient: 3\nstep = 0, normGradient: 3\n");
  EXPECT_EQ(r.u, 3.0);
  expectSummary(r.summary, OptimizerOutcome::IterationLimit, 1);
  EXPECT_EQ(r.summary.finalResidual, 3.0);
  EXPECT_EQ(r.summary.finalCost, 4.5);
}

TEST(ProjectedGradientTest, StepScaleIsThreeTimesTheLastStep) {
  // u = 4 -> 3 (sigma 1/4); then s = 3 |4 - 3| = 3, sigma = min(3 / 3, 1):
  // u = 0, g = 0, the early exit after two iterations.
  const CalcRun r = runScalar(4.0, 1.0, 10.0, 1e-6, 5);
  EXPECT_EQ(r.output, "step = 0, normGradient: 3\n" + gradientZero + "Steps needed: 2\n");
  EXPECT_EQ(r.u, 0.0);
  expectSummary(r.summary, OptimizerOutcome::GradientZero, 2);
}

TEST(ProjectedGradientTest, LineSearchStepWithProjectedGradientConstants) {
  // The trial at 0.5 (u = 2) is accepted, so sigma = 0.9: u = 4 - 3.6.
  const CalcRun r = runScalar(4.0, 1.0, 10.0, 1e-6, 1, true);
  EXPECT_DOUBLE_EQ(r.u, 0.4);
  EXPECT_EQ(r.output, "May not converge!!\nnormGradient: 0.4\nstep = 0, normGradient: 0.4\n");
  expectSummary(r.summary, OptimizerOutcome::IterationLimit, 1);
  EXPECT_EQ(r.summary.costEvaluations, 1);
}

// lambda = 1/2, u0 = 4, tol = 0.3: the iterates are 4, 3, 1.5, 0.75, 0.375
// with gradient norms 2, 1.5, 0.75, 0.375, 0.1875, and the threshold is
// tol ||u_0 - u_0(1)|| + tol = 0.3 * 2 + 0.3 = 0.9. From the third iterate on
// the residual (= g inside the bounds) is below it.
struct ExitCase {
  const char* name;
  double ub;
  std::string output;
  double u;
  OptimizerOutcome outcome;
  int iterations;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ProjectedGradientExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProjectedGradientExitTest, ResidualTestOnlyOnceABoundWasTouched) {
  const ExitCase& c = GetParam();
  const CalcRun r = runScalar(4.0, 0.5, c.ub, 0.3, 100);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.u, c.u);
  expectSummary(r.summary, c.outcome, c.iterations);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ProjectedGradientExitTest,
    ::testing::Values(
        // No iterate on a bound: the residual test stays off, the gradient
        // test ends the iteration after four steps.
        ExitCase{"Interior", 10.0,
                 "step = 0, normGradient: 1.5\n" + gradientZero + "Steps needed: 4\n", 0.375,
                 OptimizerOutcome::GradientZero, 4},
        // The first iterate lands on ub = 3; the residual test fires at the
        // third although it has left the bound again.
        ExitCase{"TouchedUpperBound", 3.0,
                 "step = 0, normGradient: 1.5\n" + residualSmall + "Steps needed: 2\n", 1.5,
                 OptimizerOutcome::Converged, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectedGradientTest, ResidualTestFiresAtAStartOnTheBound) {
  // u0 = lb = 0.3 with g > 0: P(u - g) = u, the residual is 0 < tol.
  ScalingModel model(2, 1, 0.0, 1.0, 0.5, 0.3, 10.0);
  RecordingEuler euler(&model, 0.01);
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.1});
  ProjectedGradient pg(problem, {1e-6, 10, false}, fpmpctest::stdoutSink());
  std::vector<double> x{1.0, 2.0}, u{0.3}, costs(2), adjoint(2), desired(2);
  ::testing::internal::CaptureStdout();
  pg.calc(x.data(), u.data(), costs.data(), costs.data() + 1, 0.0, 1, 0, adjoint.data(),
          desired.data());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), residualSmall + "Steps needed: 0\n");
  EXPECT_EQ(u[0], 0.3);
}

// The results of calc come from the trajectories of the last evaluation:
// with maxSteps 0 those of the initial guess.
TEST(ProjectedGradientTest, ResultsOfTheFinalEvaluation) {
  const int n = 3, N = 3, nImpl = 2, costIndex = 4;
  const double Ts = 0.25, t0 = 0.75;
  ScalingModel model(n, 1, 2.0, 0.1, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, 0.05);
  HorizonProblem problem(model, euler, {.horizon = N, .mpcStepsize = Ts});
  ProjectedGradient pg(problem, {1e-6, 0, false}, fpmpctest::stdoutSink());
  const std::vector<double> xStart{1.0, 0.5, 0.25};
  std::vector<double> x = xStart, u{0.3, -0.2, 0.1};
  const std::vector<double> uStart = u;
  std::vector<double> stateCosts(8, -1.0), controlCosts(8, -1.0), adjoint(n), desired(nImpl * n);
  ::testing::internal::CaptureStdout();
  pg.calc(x.data(), u.data(), stateCosts.data(), controlCosts.data(), t0, nImpl, costIndex,
          adjoint.data(), desired.data());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(u, uStart);

  // Independent forward integration, interval by interval.
  RecordingEuler reference(&model, 0.05);
  std::vector<double> states{xStart};
  std::vector<double> xi = xStart;
  double t = t0;
  for (int i = 0; i < N; ++i) {
    reference.calc(t, Ts, xi.data(), u.data() + i, nullptr);
    states.insert(states.end(), xi.begin(), xi.end());
    t += Ts;
  }
  for (int j = 0; j < 8; ++j) {
    if (j < costIndex || j >= costIndex + nImpl) {
      EXPECT_EQ(stateCosts[j], -1.0);
      EXPECT_EQ(controlCosts[j], -1.0);
      continue;
    }
    const int k = j - costIndex;
    EXPECT_EQ(stateCosts[j], model.stateCosts(k * Ts + t0, Ts, states.data() + k * n));
    EXPECT_EQ(controlCosts[j], model.controlCosts(t0 + k * Ts, u.data() + k));
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(x[i], states[nImpl * n + i]);
    EXPECT_EQ(adjoint[i], problem.getAdjointTrajectory()[(nImpl - 1) * n + i]);
    for (int j = 0; j < nImpl; ++j) {
      EXPECT_EQ(desired[j * n + i], model.target((j + 1) * Ts + t0));
    }
  }
}

// Example 1's set: dt 0.0008, one interval of 0.5.
constexpr double kExample1Dt = 0.0008;
constexpr double kExample1Ts = 0.5;

double horizonCost(FokkerPlanck1D& model, const double* x0, const double* u) {
  const int n = model.getStateDimension();
  ExplEuler euler(&model, {kExample1Dt});
  std::vector<double> pair(2 * n);
  std::copy(x0, x0 + n, pair.begin() + n);
  std::copy(pair.begin() + n, pair.end(), pair.begin());
  euler.calc(0.0, kExample1Ts, pair.data() + n, u, nullptr);
  return model.stageCosts(0.0, kExample1Ts, pair.data(), u);
}

// The first horizon problem of example 1 (399 grid points, distributed
// control, 625 steps per interval) from its initial density and u = 0: every
// iterate lowers the horizon cost below J(0) and stays inside the bounds. With
// tight bounds the iteration runs into them.
TEST(ProjectedGradientExample1Test, LowersTheCostOfExample1InsideTheBounds) {
  for (const double bound : {10.0, 0.02}) {
    ModelParams params = exampleParams(1, 399, 399);
    params.controlLb = -bound;
    params.controlUb = bound;
    const auto modelOwned = params.build();
    FokkerPlanck1D& model = *modelOwned;
    ExplEuler euler(&model, {kExample1Dt});
    HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = kExample1Ts});
    const int n = model.getStateDimension();
    const int size = model.getControlDimension();
    ASSERT_EQ(size, 399);
    std::vector<double> x0(n);
    model.initialState(x0.data());
    const std::vector<double> zero(size, 0.0);
    const double J0 = horizonCost(model, x0.data(), zero.data());
    bool touched = false;
    for (int steps = 1; steps <= 4; ++steps) {
      ProjectedGradient pg(problem, {.maxSteps = steps});
      std::vector<double> x = x0, u = zero, sc(1), cc(1), adjoint(n), desired(n);
      pg.calc(x.data(), u.data(), sc.data(), cc.data(), 0.0, 1, 0, adjoint.data(), desired.data());
      EXPECT_LT(horizonCost(model, x0.data(), u.data()), J0)
          << "bound " << bound << ", " << steps << " steps";
      for (double v : u) {
        ASSERT_GE(v, -bound);
        ASSERT_LE(v, bound);
        touched = touched || v == bound || v == -bound;
      }
    }
    EXPECT_EQ(touched, bound < 1.0);
  }
}

}  // namespace
