#include "ode/impleuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "les/bandedlusolver.h"
#include "ode/linearmodel.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// (M v)_i for a dense n x n matrix given by entry(i, j).
template <class Entry>
std::vector<double> multiply(Entry entry, const std::vector<double>& v) {
  const int n = static_cast<int>(v.size());
  std::vector<double> out(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      out[i] += entry(i, j) * v[j];
    }
  }
  return out;
}

class ImplEulerTest : public ::testing::Test {
 protected:
  static constexpr int n = 3;
  static constexpr double dt = 0.05;
  ImplEulerTest() : model(n, false, 0.5), euler(&model, &solver, {dt}) { fillModel(model); }

  LinearModel model;
  GaussBandSolver solver;
  ImplEuler euler;
  const double u[1] = {0.7};
};

TEST_F(ImplEulerTest, EachStepSolvesWithIdentityPlusDtTimesTheModelMatrix) {
  std::vector<double> x = {1.0, 0.5, 0.25};
  const std::vector<double> x0 = x;
  std::vector<double> traj(5 * n, nan);
  euler.calc(3.0, 0.2, x.data(), u, traj.data());

  ASSERT_EQ(solver.received.size(), 4u);
  for (const auto& band : solver.received) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 5; ++k) {
        const int j = i + k - 2;
        if (j < 0 || j >= n) {
          EXPECT_TRUE(std::isnan(band[5 * i + k]));
        } else if (k == 2) {
          EXPECT_EQ(band[5 * i + k], dt * -model.entry(i, i, u) + 1.0);
        } else {
          EXPECT_EQ(band[5 * i + k], dt * -model.entry(i, j, u));
        }
      }
    }
  }
  const auto matrices = model.callsNamed("stepMatrix");
  const auto sources = model.callsNamed("stateSource");
  ASSERT_EQ(matrices.size(), 4u);
  ASSERT_EQ(sources.size(), 4u);
  double t = 3.0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(matrices[k]->t, t);
    EXPECT_EQ(matrices[k]->firstStep, k == 0);
    EXPECT_EQ(sources[k]->firstStep, k == 0);
    t = t + dt;
  }

  // Row k solves (I - dt A) row_k = row_{k-1}, row -1 being the start.
  std::vector<double> previous = x0;
  for (int k = 0; k < 4; ++k) {
    const std::vector<double> row(traj.begin() + k * n, traj.begin() + (k + 1) * n);
    const auto lhs = multiply(
        [&](int i, int j) { return (i == j ? 1.0 : 0.0) - dt * model.entry(i, j, u); }, row);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(lhs[i], previous[i], 1e-15) << "row " << k;
    }
    previous = row;
  }
  EXPECT_TRUE(std::isnan(traj[4 * n]));
  EXPECT_EQ(x, previous);
}

TEST_F(ImplEulerTest, StepCountFollowsTheIntervalNotTheAccumulatedTime) {
  std::vector<double> x = {1.0, 0.5, 0.25};
  ImplEuler fine(&model, &solver, {0.0008});
  fine.calc(32.0, 0.5, x.data(), u, nullptr);
  EXPECT_EQ(solver.received.size(), 625u);
  solver.received.clear();
  std::vector<double> traj(3, nan);
  fine.calc(0.0, 1e-13, x.data(), u, traj.data());
  double grad[1];
  fine.calcAdjointAndGradient(1.0, 1e-13, x.data(), u, traj.data(), grad);
  EXPECT_TRUE(solver.received.empty());
  EXPECT_EQ(grad[0], 0.5 * 0.7);
}

// J(u1, u2) = 1/2 |x(t0 + 2T) - z|^2 + lambda/2 (u1^2 + u2^2) over two
// intervals. The backward sweep of the second interval hands the adjoint
// at its start to the first one.
struct TwoIntervals {
  LinearModel& model;
  ImplEuler& euler;
  double t0 = 0.5;
  double T = 0.25;
  int n = 3;

  double cost(double u1, double u2) const {
    std::vector<double> x = {1.0, 0.5, 0.25};
    const double c1[1] = {u1};
    const double c2[1] = {u2};
    euler.calc(t0, T, x.data(), c1, nullptr);
    euler.calc(t0 + T, T, x.data(), c2, nullptr);
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += 0.5 * (x[i] - model.z[i]) * (x[i] - model.z[i]);
    }
    return s + 0.5 * model.lambda * (u1 * u1 + u2 * u2);
  }

  void adjointGradient(double u1, double u2, double* grad) const {
    const int steps = euler.stepCount(T);
    std::vector<double> traj1(steps * n);
    std::vector<double> traj2(steps * n);
    std::vector<double> x = {1.0, 0.5, 0.25};
    const double c1[1] = {u1};
    const double c2[1] = {u2};
    euler.calc(t0, T, x.data(), c1, traj1.data());
    euler.calc(t0 + T, T, x.data(), c2, traj2.data());
    std::vector<double> p(n);
    model.adjointSource(t0 + 2 * T, x.data(), p.data());
    euler.calcAdjointAndGradient(t0 + 2 * T, T, p.data(), c2, traj2.data(), grad + 1);
    euler.calcAdjointAndGradient(t0 + T, T, p.data(), c1, traj1.data(), grad);
  }
};

// The linear model's gradient density is the exact derivative p^T A1 x, so
// the discrete adjoint of the implicit step reproduces the derivative of the
// discrete cost up to the finite-difference error (central, step 1e-5: about
// 1e-11 here). Pairing the adjoint before the solve with the state, as the
// explicit sweep does, is off by O(dt), here by 4e-3.
void expectExactGradient(LinearModel& model, ImplEuler& euler) {
  TwoIntervals problem{model, euler};
  const double u1 = 0.7;
  const double u2 = -0.4;
  double grad[2];
  problem.adjointGradient(u1, u2, grad);
  const double h = 1e-5;
  const double fd1 = (problem.cost(u1 + h, u2) - problem.cost(u1 - h, u2)) / (2 * h);
  const double fd2 = (problem.cost(u1, u2 + h) - problem.cost(u1, u2 - h)) / (2 * h);
  EXPECT_NEAR(grad[0], fd1, 1e-9);
  EXPECT_NEAR(grad[1], fd2, 1e-9);
  EXPECT_GT(std::abs(fd1 - 0.5 * u1), 1e-2) << "the state part must matter";
}

TEST_F(ImplEulerTest, AdjointGradientIsTheExactGradientOfTheDiscreteCost) {
  expectExactGradient(model, euler);
}

// The same with the banded LU, whose transposed solves reuse the factors of
// the forward step matrix: the test model's matrix changes with time, so
// every step factors its own.
TEST(ImplEulerBandedLU, AdjointGradientIsTheExactGradientOfTheDiscreteCost) {
  LinearModel model(3, false, 0.5);
  fillModel(model);
  BandedLUSolver lu;
  ImplEuler euler(&model, &lu, {0.05});
  expectExactGradient(model, euler);
}

TEST_F(ImplEulerTest, AdjointStepSolvesTheTransposedStepMatrix) {
  std::vector<double> traj = {0.3, 0.1, 0.2, 0.6, 0.4, 0.5};
  std::vector<double> p = {0.2, -0.1, 0.4};
  const std::vector<double> p0 = p;
  double grad[1];
  euler.calcAdjointAndGradient(2.0, 2 * dt, p.data(), u, traj.data(), grad);
  ASSERT_EQ(solver.received.size(), 2u);
  // The band given to the solver is the transpose of I - dt A(u).
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 5; ++k) {
      const int j = i + k - 2;
      const double expected = (j < 0 || j >= n) ? 0.0
                              : (i == j)        ? dt * -model.entry(i, i, u) + 1.0
                                                : dt * -model.entry(j, i, u);
      EXPECT_EQ(solver.received[0][5 * i + k], expected) << i << "," << k;
    }
  }
  // Step 0 pairs the solved adjoint with row 1, step 1 with row 0; both use
  // the matrix of the forward step, assembled at the step's start time.
  const auto densities = model.callsNamed("gradientDensity");
  ASSERT_EQ(densities.size(), 2u);
  EXPECT_EQ(densities[0]->x, traj.data() + n);
  EXPECT_EQ(densities[1]->x, traj.data());
  EXPECT_DOUBLE_EQ(densities[0]->t, 2.0 - dt);
  EXPECT_EQ(densities[1]->p, p);
  const auto lhs =
      multiply([&](int i, int j) { return (i == j ? 1.0 : 0.0) - dt * model.entry(j, i, u); },
               densities[0]->p);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(lhs[i], p0[i], 1e-15);
  }
  const auto matrices = model.callsNamed("stepMatrix");
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_TRUE(matrices[0]->firstStep);
  EXPECT_FALSE(matrices[1]->firstStep);
}

TEST(ImplEuler, TrackedStateAddsTheSourceAndOverwritesTheGradientOnce) {
  const int n = 3;
  const double dt = 0.05;
  LinearModel model(n, true, 0.5);
  fillModel(model);
  GaussBandSolver solver;
  ImplEuler euler(&model, &solver, {dt});
  const double u[1] = {0.7};
  std::vector<double> traj = {0.3, 0.1, 0.2, 0.6, 0.4, 0.5};
  std::vector<double> p = {0.0, 0.0, 0.0};
  double grad[1] = {nan};
  euler.calcAdjointAndGradient(2.0, dt, p.data(), u, traj.data(), grad);
  // One step: (I - dt A)^T p = 0 + dt (row 0 - z).
  const auto lhs =
      multiply([&](int i, int j) { return (i == j ? 1.0 : 0.0) - dt * model.entry(j, i, u); }, p);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(lhs[i], dt * (traj[i] - model.z[i]), 1e-15);
  }
  const auto densities = model.callsNamed("gradientDensity");
  ASSERT_EQ(densities.size(), 1u);
  EXPECT_EQ(densities[0]->t, 2.0 - dt);
  EXPECT_EQ(densities[0]->x, traj.data());
  double gi = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      gi += p[i] * model.A1[i * n + j] * traj[j];
    }
  }
  EXPECT_EQ(grad[0], gi);
}

}  // namespace
