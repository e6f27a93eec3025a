#include "model/costfunctional.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/process.h"
#include "model/uniformgrid.h"

namespace {

// A process whose desired density z(x, t) = x + t is easy to work by hand;
// it counts how often that density is asked for.
class LinearTarget final : public Process {
 public:
  double uncontrolledDrift(double, double) const override { return 0.0; }
  double controlDrift(double, double) const override { return 1.0; }
  double diffusion(double, double) const override { return 1.0; }
  double initialDensity(double) const override { return 0.0; }
  double initialSample(double z) const override { return z; }
  double desiredDensity(double x, double t) const override {
    ++evaluations;
    return x + t;
  }
  mutable int evaluations = 0;
};

// Grid 0.5, 1, 1.5, 2 (h = 1/2), trapezoid weights (1/2, 1, 1, 1/2),
// alpha = lambda = 2, the admissible region [0.9, 1.6] (chi = (1, 0, 0, 1)).
class CostFunctionalTest : public testing::Test {
 protected:
  CostFunctional cost(int costFuncNo, int controlDim) const {
    return CostFunctional(process, grid,
                          {costFuncNo, 2.0, 2.0, 0.9, 1.6, controlDim, false, nullptr});
  }
  LinearTarget process;
  UniformGrid grid{{0.0, 2.5, 4}};
  // Two consecutive states; the second, y = (1, 2, 3, 4), is priced.
  const std::vector<double> x{9, 9, 9, 9, 1, 2, 3, 4};
};

// Tracking at t + Ts = 0.5: z = (1, 1.5, 2, 2.5), y - z = (0, 1/2, 1, 3/2),
// trapezoid of the squares 0 + 1/4 + 1 + 9/8 = 19/8, times alpha/2 h = 1/2.
// Admissible region: 1/2 1 + 1/2 16 = 17/2, times 1/2.
TEST_F(CostFunctionalTest, StateCostsOfHandWorkedStates) {
  EXPECT_DOUBLE_EQ(cost(1, 1).stateCost(0.0, 0.5, x.data()), 19.0 / 16.0);
  EXPECT_DOUBLE_EQ(cost(2, 1).stateCost(0.0, 0.5, x.data()), 17.0 / 4.0);
}

// lambda/2 |u|^2: scalar u = 3 gives 9; distributed u = (1, 2, 3, 4) the
// trapezoid 1/2 + 4 + 9 + 8 = 43/2 times lambda/2 h = 1/2.
TEST_F(CostFunctionalTest, ControlCostAndStageCost) {
  const double scalar = 3.0;
  const std::vector<double> u{1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(cost(1, 1).controlCost(0.0, &scalar), 9.0);
  EXPECT_DOUBLE_EQ(cost(1, 4).controlCost(0.0, u.data()), 43.0 / 4.0);
  EXPECT_DOUBLE_EQ(cost(1, 4).stageCost(0.0, 0.5, x.data(), u.data()), 19.0 / 16.0 + 43.0 / 4.0);
  std::vector<double> grad(4);
  cost(1, 4).controlCostGradient(0.0, u.data(), grad.data());
  EXPECT_EQ(grad, (std::vector<double>{2, 4, 6, 8}));
}

// The inner products: a scalar control of one interval plainly, of two by
// the trapezoidal rule in time (Ts (u_0 v_0 + u_1 v_1) / 2); a distributed
// one h times the spatial trapezoid, Ts h times the sum over intervals.
TEST_F(CostFunctionalTest, InnerProductsOnControls) {
  const std::vector<double> a{1, 2, 3, 4, 5, 6, 7, 8}, b{1, 1, 1, 1, 2, 2, 2, 2};
  EXPECT_DOUBLE_EQ(cost(1, 1).dotProductU(a.data(), b.data(), 1, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(cost(1, 1).dotProductU(a.data(), b.data(), 2, 0.5), 0.5 * (0.5 + 1.0));
  // Interval 0: 1/2 + 2 + 3 + 2 = 15/2; interval 1: 5 + 12 + 14 + 8 = 39.
  EXPECT_DOUBLE_EQ(cost(1, 4).dotProductU(a.data(), b.data(), 1, 0.5), 0.5 * 7.5);
  EXPECT_DOUBLE_EQ(cost(1, 4).dotProductU(a.data(), b.data(), 2, 0.5), 0.5 * 0.5 * (7.5 + 39.0));
  EXPECT_DOUBLE_EQ(cost(1, 4).normU(a.data(), 1, 0.5), std::sqrt(0.5 * 21.5));
  EXPECT_EQ(cost(1, 4).dotProductU(a.data(), b.data(), 0, 0.5), 0.0);
}

// The adjoint's source is the L2 gradient alpha (x - z(t)) (alpha chi x);
// the exact derivative carries h and the trapezoid weights.
TEST_F(CostFunctionalTest, DerivativesOfTheStateCost) {
  const std::vector<double> y{1, 2, 3, 4};
  std::vector<double> out(4);
  CostFunctional tracking = cost(1, 1);
  tracking.adjointSource(1.0, y.data(), out.data());  // z = (1.5, 2, 2.5, 3)
  EXPECT_EQ(out, (std::vector<double>{-1, 0, 1, 2}));
  tracking.stateCostDerivative(0.0, 0.5, x.data(), out.data());  // z = (1, 1.5, 2, 2.5)
  EXPECT_EQ(out, (std::vector<double>{0, 0.5, 1, 0.75}));
  CostFunctional region = cost(2, 1);
  region.adjointSource(1.0, y.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{2, 0, 0, 8}));
  region.stateCostDerivative(0.0, 0.5, x.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{0.5, 0, 0, 2}));
}

// The desired density of a time is formed once and kept while eight other
// times are asked for; the ninth pushes out the least recently used.
TEST_F(CostFunctionalTest, DesiredDensitiesAreKeptForEightTimes) {
  CostFunctional tracking = cost(1, 1);
  for (int k = 0; k < 8; ++k) {
    tracking.desiredDensity(0.5 * k);
  }
  EXPECT_EQ(process.evaluations, 8 * 4);
  for (int k = 7; k >= 0; --k) {
    EXPECT_EQ(tracking.desiredDensity(0.5 * k)[1], 1.0 + 0.5 * k);
  }
  EXPECT_EQ(process.evaluations, 8 * 4);
  tracking.desiredDensity(10.0);  // replaces t = 3.5, asked for longest ago
  tracking.desiredDensity(0.0);
  EXPECT_EQ(process.evaluations, 9 * 4);
  tracking.desiredDensity(3.5);
  EXPECT_EQ(process.evaluations, 10 * 4);
}

}  // namespace
