/*
 * Runs explicit Euler on a small linear model and checks both what the integrator computes and
 * what it asks of the model. The model records its calls, so the tests can compare the time,
 * first-step mark, state row and adjoint of a call with hand-computed values. A forward sweep
 * fills the trajectory that the backward sweep then reads from its last row to its first, except
 * where a test makes up the trajectory itself. Expected values are mostly compared exactly, so the
 * loops here must repeat the integrator's arithmetic in the same order.
 */
#include "ode/expleuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ode/linearmodel.h"

namespace {

// Marks entries a sweep must leave alone or must overwrite. NaN equals nothing, not even itself,
// so a leftover value fails any EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();

struct GridCase {
  const char* name;
  double t0;
  double T;
  double dt;
  int steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GridCase; without it a failure would print the raw bytes of the case.
void PrintTo(const GridCase& c, std::ostream* os) {
  *os << "t0 = " << c.t0 << ", T = " << c.T << ", dt = " << c.dt << ": " << c.steps << " steps";
}

class TimeGridTest : public ::testing::TestWithParam<GridCase> {};

// Every sweep over an interval of length T > 1e-13 takes ceil(T / dt) steps
// with time accumulated by repeated addition or subtraction of dt, and none
// for T <= 1e-13; the first step of every call is marked, no later one.
TEST_P(TimeGridTest, EverySweepTakesTheSameStepsOnTheAccumulatedTimeGrid) {
  const GridCase grid = GetParam();
  const int n = 3;
  LinearModel model(n, false, 0.5);
  fillModel(model);
  ExplEuler euler(&model, {grid.dt});
  EXPECT_EQ(euler.stepCount(grid.T), grid.steps);

  // The trajectory has room for exactly the expected rows plus one guard row.
  std::vector<double> traj((grid.steps + 1) * n, nan);
  std::vector<double> x = {1.0, 0.5, 0.25};
  const double u[1] = {0.3};
  euler.calc(grid.t0, grid.T, x.data(), u, traj.data());
  const auto forward = model.callsNamed("applyStateOperator");
  ASSERT_EQ(static_cast<int>(forward.size()), grid.steps);
  // The comparison is exact, so the time is built by the same repeated addition; t0 + k * dt can
  // round differently.
  double t = grid.t0;
  for (int k = 0; k < grid.steps; ++k) {
    EXPECT_EQ(forward[k]->t, t) << "step " << k;
    EXPECT_EQ(forward[k]->firstStep, k == 0) << "step " << k;
    t = t + grid.dt;
  }
  // With zero steps the guard is row 0, which then shows that an empty sweep writes nothing at
  // all.
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(std::isnan(traj[grid.steps * n + i])) << "guard row written";
  }

  {
    model.calls.clear();
    std::vector<double> p = {0.2, -0.1, 0.4};
    double grad[1];
    // The backward grid starts from this sum, not from where the forward sweep's accumulated time
    // ended. From t0 = 32 that is 32.5 against 32.499999999998835, so the two grids need not share
    // their time points.
    const double tEnd = grid.t0 + grid.T;
    euler.calcAdjointAndGradient(tEnd, grid.T, p.data(), u, traj.data(), grad);
    const auto backward = model.callsNamed("applyAdjointOperator");
    ASSERT_EQ(static_cast<int>(backward.size()), grid.steps);
    t = tEnd;
    for (int k = 0; k < grid.steps; ++k) {
      EXPECT_EQ(backward[k]->t, t) << "step " << k;
      EXPECT_EQ(backward[k]->firstStep, k == 0) << "step " << k;
      t = t - grid.dt;
    }
    // The state is untracked here, so the gradient takes one density per step, and none when there
    // are no steps.
    EXPECT_EQ(static_cast<int>(model.callsNamed("gradientDensity").size()), grid.steps);
  }
}

// 625 steps for T = 0.5 with dt = 0.0008, also from t0 = 32, where the
// accumulated sum after 625 steps, 32.499999999998835, still lies below
// 32.5 - 1e-13, so a sweep bounded by accumulated time would take a 626th
// step and write past the 625 rows. Two steps of 0.3 cover 0.5.
INSTANTIATE_TEST_SUITE_P(Grids, TimeGridTest,
                         ::testing::Values(GridCase{"DefaultStepFromZero", 0.0, 0.5, 0.0008, 625},
                                           GridCase{"DefaultStepFromThirtyTwo", 32.0, 0.5, 0.0008,
                                                    625},
                                           GridCase{"LastStepOvershoots", 1.0, 0.5, 0.3, 2},
                                           GridCase{"LengthAtTolerance", 2.0, 1e-13, 0.01, 0},
                                           GridCase{"ZeroLength", 2.0, 0.0, 0.01, 0},
                                           GridCase{"NegativeLength", 2.0, -0.5, 0.01, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExplEuler, AccumulatedTimeFromThirtyTwoFallsShortOfTheIntervalEnd) {
  // The premise of the t0 = 32 case above.
  double t = 32.0;
  for (int k = 0; k < 625; ++k) {
    t = t + 0.0008;
  }
  // The shortfall is about 1.2e-12, over ten times the tolerance of 1e-13. If the sum came closer
  // than that, the case would no longer tell a counted sweep from one bounded by time.
  EXPECT_LT(t, 32.5 - 1e-13);
}

TEST(ExplEuler, LastStepIsNotShortened) {
  // x' = 1: two full steps of 0.3 from x = 0 end at 0.6, not at T = 0.5.
  LinearModel model(1, false, 0.0);
  model.c = {1.0};
  ExplEuler euler(&model, {0.3});
  double x[1] = {0.0};
  const double u[1] = {0.0};
  euler.calc(5.0, 0.5, x, u, nullptr);
  EXPECT_DOUBLE_EQ(x[0], 0.6);
}

TEST(ExplEuler, TrajectoryRowKIsTheStateAfterKPlusOneSteps) {
  const int n = 3;
  LinearModel model(n, false, 0.5);
  fillModel(model);
  const double dt = 0.05;
  ExplEuler euler(&model, {dt});
  const double u[1] = {0.7};
  std::vector<double> x = {1.0, 0.5, 0.25};
  std::vector<double> expected = x;
  std::vector<double> traj(10 * n);
  euler.calc(0.0, 0.5, x.data(), u, traj.data());
  // Repeats the ten steps with dense row sums. There is no source term in this recursion, so it
  // relies on the filled model having none.
  for (int k = 0; k < 10; ++k) {
    // A separate vector keeps every row of the product on the old state; updating expected in
    // place would mix two time levels.
    std::vector<double> next(n);
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) {
        s += model.entry(i, j, u) * expected[j];
      }
      next[i] = expected[i] + dt * s;
    }
    expected = next;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(traj[k * n + i], expected[i]) << "row " << k;
    }
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(x[i], traj[9 * n + i]);
  }
}

TEST(ExplEuler, FirstStepIsMarkedOnEveryCallWithTheSameControl) {
  LinearModel model(3, false, 0.5);
  fillModel(model);
  ExplEuler euler(&model, {0.1});
  std::vector<double> x = {1.0, 0.5, 0.25};
  const double u[1] = {0.7};
  euler.calc(0.0, 0.3, x.data(), u, nullptr);
  euler.calc(0.3, 0.3, x.data(), u, nullptr);
  const auto calls = model.callsNamed("applyStateOperator");
  // Each call takes three steps, so records 0 and 3 carry the mark although the control pointer is
  // the same in both calls.
  ASSERT_EQ(calls.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(calls[k]->firstStep, k % 3 == 0) << "step " << k;
  }
}

TEST(ExplEuler, GradientIsLambdaUPlusTheStepSumsOfTheGradientDensity) {
  // Untracked state: step k pairs the adjoint at tEnd - k dt, before its
  // update, with row N-1-k; grad = lambda u + sum of dt * gi.
  const int n = 3;
  const double dt = 0.1;
  LinearModel model(n, false, 0.5);
  fillModel(model);
  ExplEuler euler(&model, {dt});
  const double u[1] = {0.7};
  std::vector<double> x = {1.0, 0.5, 0.25};
  std::vector<double> traj(4 * n);
  euler.calc(1.0, 0.4, x.data(), u, traj.data());
  model.calls.clear();

  std::vector<double> p = {0.2, -0.1, 0.4};
  std::vector<double> pExpected = p;
  double grad[1] = {nan};
  euler.calcAdjointAndGradient(1.4, 0.4, p.data(), u, traj.data(), grad);
  const auto densities = model.callsNamed("gradientDensity");
  ASSERT_EQ(densities.size(), 4u);
  // The sum starts from lambda u = 0.5 * 0.7, and the step terms are added in sweep order to keep
  // the rounding identical.
  double gradExpected = 0.5 * 0.7;
  double t = 1.4;
  for (int k = 0; k < 4; ++k) {
    // Comparing addresses shows that the density reads the trajectory row in place. Step 0 uses
    // row 3 and step 3 uses row 0; the start state has no row and is not used.
    EXPECT_EQ(densities[k]->x, traj.data() + (3 - k) * n) << "step " << k;
    EXPECT_EQ(densities[k]->p, pExpected) << "step " << k;
    EXPECT_EQ(densities[k]->t, t);
    double gi = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        gi += pExpected[i] * model.A1[i * n + j] * traj[(3 - k) * n + j];
      }
    }
    gradExpected = gradExpected + dt * gi;
    std::vector<double> next(n);
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) {
        // The indices are summed over i, the row, which applies the transpose of the matrix used
        // in the forward step.
        s += model.entry(i, j, u) * pExpected[i];
      }
      next[j] = pExpected[j] + dt * s;
    }
    pExpected = next;
    t = t - dt;
  }
  EXPECT_EQ(grad[0], gradExpected);
  EXPECT_EQ(p, pExpected);
  // Without tracking, the sweep must neither ask for a source nor hand a state to the adjoint
  // operator.
  EXPECT_TRUE(model.callsNamed("adjointSource").empty());
  for (const auto* call : model.callsNamed("applyAdjointOperator")) {
    EXPECT_EQ(call->x, nullptr);
  }
}

TEST(ExplEuler, TrackedStateGradientIsOneOverwriteAfterTheSweep) {
  const int n = 3;
  const double dt = 0.1;
  LinearModel model(n, true, 0.5);
  fillModel(model);
  ExplEuler euler(&model, {dt});
  const double u[1] = {0.7};
  // No forward sweep is needed: the backward sweep only reads these rows, filled with 0.1 to 0.9.
  std::vector<double> traj(3 * n);
  for (int i = 0; i < 3 * n; ++i) {
    traj[i] = 0.1 * (i + 1);
  }
  std::vector<double> p = {0.0, 0.0, 0.0};
  double grad[1] = {nan};
  euler.calcAdjointAndGradient(2.3, 0.3, p.data(), u, traj.data(), grad);
  const auto steps = model.callsNamed("applyAdjointOperator");
  ASSERT_EQ(steps.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(steps[k]->x, traj.data() + (2 - k) * n);
  }
  const auto densities = model.callsNamed("gradientDensity");
  ASSERT_EQ(densities.size(), 1u);
  // The time is one subtraction of the interval length, not the result of three subtractions of
  // dt, which may round differently.
  EXPECT_EQ(densities[0]->t, 2.3 - 0.3);
  EXPECT_EQ(densities[0]->x, traj.data());
  // The density must see the adjoint after its last update, whereas the untracked case pairs each
  // step with the adjoint before it.
  EXPECT_EQ(densities[0]->p, p);
  double gi = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      gi += p[i] * model.A1[i * n + j] * traj[j];
    }
  }
  // Neither dt nor a separate lambda u term enters, and the NaN put into grad beforehand would
  // survive any accumulation.
  EXPECT_EQ(grad[0], gi);
}

TEST(ExplEuler, EmptyIntervalChangesNothingButTheGradientInit) {
  LinearModel model(3, false, 0.5);
  fillModel(model);
  ExplEuler euler(&model, {0.01});
  std::vector<double> x = {1.0, 0.5, 0.25};
  std::vector<double> traj(3, nan);
  const double u[1] = {0.7};
  // A length equal to the tolerance still counts as empty; the backward call below uses one under
  // it.
  euler.calc(0.0, 1e-13, x.data(), u, traj.data());
  EXPECT_EQ(x, (std::vector<double>{1.0, 0.5, 0.25}));
  EXPECT_TRUE(std::isnan(traj[0]));
  std::vector<double> p = {0.2, -0.1, 0.4};
  double grad[1] = {nan};
  euler.calcAdjointAndGradient(1.0, 5e-14, p.data(), u, traj.data(), grad);
  EXPECT_EQ(p, (std::vector<double>{0.2, -0.1, 0.4}));
  // With no steps to add, only lambda u = 0.35 remains, and it replaces the NaN.
  EXPECT_EQ(grad[0], 0.5 * 0.7);
}

}  // namespace
