// Initial and desired densities, and the cost functional with its
// trapezoidal weights in space and time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"

namespace {

// Grid 0.5, 1, 1.5, 2 (h = 1/2), alpha = lambda = 2.
ModelParams halfGridParams(int m) {
  ModelParams p = unitGridParams(m);
  p.lengthX = 2.5;
  p.alpha = 2.0;
  p.lambda = 2.0;
  return p;
}

double discreteMass(FokkerPlanck1D& model, const std::vector<double>& y) {
  double s = 0.0;
  for (double v : y) s += v;
  return model.grid().spacing() * s;
}

}  // namespace

// --- Densities ----------------------------------------------------------------

TEST(FokkerPlanck1DDensities, FirstTargetIsTheInitialDensity) {
  auto model = exampleParams(1, 399, 399).build();
  std::vector<double> x0(399), target(399);
  model->initialState(x0.data());
  model->desiredState(0.0, target.data());
  EXPECT_EQ(target, x0);
}

TEST(FokkerPlanck1DDensities, DensitiesHaveUnitMassAndTheirModeWhereTheMeanMoves) {
  // Example 1: normal, sd 0.2, mean 2 sin(pi t / 5), mode = mean.
  // Examples 2, 3: log-normal, log-sd 0.1, log-mean 0.8 initially and
  // 1 + sin(pi t / 5) for the target, mode = exp(log-mean - 0.01).
  struct Case {
    int example;
    double t;  // negative: the initial density
    double mode;
  };
  const Case cases[] = {
      {1, -1.0, 0.0},
      {1, 2.5, 2.0},
      {1, 7.5, -2.0},
      {2, -1.0, std::exp(0.8 - 0.01)},
      {2, 2.5, std::exp(2.0 - 0.01)},
      {3, 7.5, std::exp(0.0 - 0.01)},
  };
  for (const Case& c : cases) {
    auto model = exampleParams(c.example, 399, 399).build();
    std::vector<double> y(399);
    if (c.t < 0.0) {
      model->initialState(y.data());
    } else {
      model->desiredState(c.t, y.data());
    }
    const std::string where = "example " + std::to_string(c.example) + " t " + std::to_string(c.t);
    EXPECT_NEAR(discreteMass(*model, y), 1.0, 1e-9) << where;
    const int peak = static_cast<int>(std::max_element(y.begin(), y.end()) - y.begin());
    // The normal peak is symmetric: the nearest grid point; the log-normal
    // one is skewed: within one spacing.
    const double tol = (c.example == 1 ? 0.5 : 1.0) * model->grid().spacing();
    EXPECT_NEAR(model->grid().point(peak), c.mode, tol) << where;
  }
}

// Densities asked for again come from the model's cache of recent times:
// with more times in turn than the cache holds, every answer still equals
// the density a fresh model forms for that time, and a time that differs in
// its last bit is a different time.
TEST(FokkerPlanck1DDensities, RepeatedTimesGiveTheDensityOfAFreshModel) {
  const ModelParams params = exampleParams(1, 41, 41);
  auto model = params.build();
  std::vector<double> times;
  for (int k = 0; k < 11; ++k) {
    times.push_back(0.5 * k);
  }
  times.push_back(std::nextafter(2.5, 3.0));
  std::vector<double> y(41), expected(41);
  for (int round = 0; round < 2; ++round) {
    for (const double t : times) {
      auto fresh = params.build();
      fresh->desiredState(t, expected.data());
      for (int ask = 0; ask < 2; ++ask) {
        model->desiredState(t, y.data());
        EXPECT_EQ(y, expected) << "round " << round << ", t = " << t;
      }
    }
  }
}

// --- State part -------------------------------------------------------------

TEST(FokkerPlanck1DCosts, TrackingCostIsTheTrapezoidalNormAtTheEndOfTheInterval) {
  auto model = halfGridParams(4).build();
  const double t = 1.0, dt = 0.5;
  // x = (first state, second state); the first is never read.
  std::vector<double> x(8, std::numeric_limits<double>::quiet_NaN());
  model->desiredState(t + dt, x.data() + 4);
  EXPECT_EQ(model->stateCosts(t, dt, x.data()), 0.0);
  const double delta[4] = {1.0, 2.0, 3.0, 4.0};
  for (int i = 0; i < 4; ++i) x[4 + i] += delta[i];
  // ((alpha/2) h) (1/2 1 + 4 + 9 + 1/2 16) = (1 * 1/2) * 21.5
  EXPECT_NEAR(model->stateCosts(t, dt, x.data()), 10.75, 1e-12);

  // Against the target at t the cost is positive: stateCosts compares with t + dt.
  model->desiredState(t, x.data() + 4);
  EXPECT_GT(model->stateCosts(t, dt, x.data()), 1e-3);
}

TEST(FokkerPlanck1DCosts, AdjointSourceComparesWithTheTargetAtTimeT) {
  auto model = halfGridParams(4).build();
  const double t = 1.0;
  std::vector<double> x(4), out(4, -1.0);
  model->desiredState(t, x.data());
  model->adjointSource(t, x.data(), out.data());
  EXPECT_EQ(out, std::vector<double>(4, 0.0));
  std::vector<double> z(4);
  model->desiredState(t, z.data());
  for (int i = 0; i < 4; ++i) x[i] = z[i] + (i + 1.0);
  model->adjointSource(t, x.data(), out.data());
  for (int i = 0; i < 4; ++i) {
    // alpha (x - z), no grid factor and no end weights
    EXPECT_NEAR(out[i], 2.0 * (i + 1.0), 1e-12) << i;
  }
}

TEST(FokkerPlanck1DCosts, AdmissibleRegionIsClosedAndOnlyOutsidePointsArePenalised) {
  // Grid 1, 2, 3, 4, y = (1, 2, 3, 4), alpha = 2: cost (h alpha/2) S.
  struct Case {
    double lb, rb;
    double S;  // trapezoidal sum of chi y^2
    double rhs[4];
  };
  const Case cases[] = {
      {2.0, 3.0, 0.5 * 1 + 0.5 * 16, {2, 0, 0, 8}},  // 2 and 3 lie on the bounds
      {2.5, 3.0, 0.5 * 1 + 4 + 0.5 * 16, {2, 4, 0, 8}},
      {1.0, 4.0, 0.0, {0, 0, 0, 0}},  // every point admissible
  };
  for (const Case& c : cases) {
    ModelParams params = unitGridParams(4);
    params.costFuncNo = 2;
    params.alpha = 2.0;
    params.xAdLb = c.lb;
    params.xAdRb = c.rb;
    auto model = params.build();
    const std::vector<double> x = {9, 9, 9, 9, 1, 2, 3, 4};
    EXPECT_EQ(model->stateCosts(0.0, 0.5, x.data()), c.S) << c.lb << " " << c.rb;
    std::vector<double> out(4, -1.0);
    model->adjointSource(0.0, x.data() + 4, out.data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.rhs[i]) << c.lb << " " << c.rb << " " << i;
  }
}

TEST(FokkerPlanck1DCosts, OtherCostNumbersHaveNoStatePart) {
  ModelParams params = unitGridParams(4);
  params.costFuncNo = 3;
  auto model = params.build();
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(model->stateCosts(0.0, 0.5, x.data()), 0.0);
  std::vector<double> out(4, -1.0);
  model->adjointSource(0.0, x.data(), out.data());
  EXPECT_EQ(out, std::vector<double>(4, 0.0));
}

// --- Control part and inner products ---------------------------------------

TEST(FokkerPlanck1DCosts, ControlCostOfAScalarIgnoresTheGrid) {
  for (double lengthX : {5.0, 2.5}) {
    ModelParams params = halfGridParams(1);
    params.lengthX = lengthX;
    auto model = params.build();
    const double u = 3.0;
    EXPECT_EQ(model->controlCosts(0.0, &u), 9.0) << lengthX;  // (lambda/2) u^2
  }
}

TEST(FokkerPlanck1DCosts, ControlCostOfADistributedControlIsTheTrapezoidalNorm) {
  // ((lambda/2) (1/2 1 + 4 + 9 + 1/2 16)) h with lambda = 2
  for (double lengthX : {5.0, 2.5}) {
    ModelParams params = halfGridParams(4);
    params.lengthX = lengthX;
    auto model = params.build();
    const std::vector<double> u = {1, 2, 3, 4};
    EXPECT_EQ(model->controlCosts(1.0, u.data()), 21.5 * model->grid().spacing()) << lengthX;
  }
}

TEST(FokkerPlanck1DCosts, StageCostIsStatePlusControlPart) {
  auto model = halfGridParams(4).build();
  std::vector<double> x(8, 0.0);
  const std::vector<double> u = {1, 2, 3, 4};
  EXPECT_EQ(model->stageCosts(1.0, 0.5, x.data(), u.data()),
            model->stateCosts(1.0, 0.5, x.data()) + model->controlCosts(1.0, u.data()));
  EXPECT_GT(model->stateCosts(1.0, 0.5, x.data()), 0.0);
}

TEST(FokkerPlanck1DCosts, ScalarControlInnerProductIsTrapezoidalInTime) {
  auto model = halfGridParams(1).build();
  const double dt = 0.1;
  const std::vector<double> u = {1, 2, 3}, v = {3, 4, 1};
  EXPECT_EQ(model->dotProductU(u.data(), v.data(), 1, dt), 3.0);  // no factor dt
  EXPECT_NEAR(model->dotProductU(u.data(), v.data(), 2, dt), 0.1 * (0.5 * 3 + 0.5 * 8), 1e-15);
  EXPECT_NEAR(model->dotProductU(u.data(), v.data(), 3, dt), 0.1 * (0.5 * 3 + 8 + 0.5 * 3), 1e-15);
  EXPECT_NEAR(model->normU(u.data(), 3, dt), std::sqrt(0.1 * (0.5 + 4 + 4.5)), 1e-15);
}

TEST(FokkerPlanck1DCosts, DistributedControlInnerProductWeighsEveryIntervalAlike) {
  auto model = halfGridParams(4).build();  // h = 1/2
  const double dt = 0.1;
  const std::vector<double> u = {1, 2, 3, 4, 2, 2, 2, 2, 1, 1, 1, 1};
  const std::vector<double> ones(12, 1.0);
  // One interval: h (1/2 1 + 2 + 3 + 1/2 4), no factor dt.
  EXPECT_EQ(model->dotProductU(u.data(), ones.data(), 1, dt), 0.5 * 7.5);
  // Three intervals: (dt h) (7.5 + 6 + 3), the middle one not weighted more.
  EXPECT_NEAR(model->dotProductU(u.data(), ones.data(), 3, dt), (0.1 * 0.5) * 16.5, 1e-15);
  const std::vector<double> zero(12, 0.0);
  EXPECT_EQ(model->normU(zero.data(), 3, dt), 0.0);
}
