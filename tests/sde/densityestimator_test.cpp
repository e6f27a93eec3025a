// Histogram cells, the kernel and its renormalisation, and the moments of a
// density on the grid, worked by hand on small grids.

#include "sde/densityestimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "model/fokkerplanck1d_fixtures.h"

namespace {

// Grid points 1, 2, 3, 4 on (0, 5), h = 1.
TEST(DensityEstimatorTest, HistogramCountsSurvivorsInTheCellsAroundTheGridPoints) {
  const auto model = unitGridParams().build();
  const DensityEstimator estimator(model->grid(), {0.0});
  // 0.2 lies in the half cell left of cell 0, 1.5 opens cell 1, 4.8 in the
  // half cell right of cell 3; the path at 2.0 is absorbed.
  const std::vector<double> x = {0.2, 1.4, 1.5, 2.0, 3.9, 4.8};
  const std::vector<std::uint8_t> absorbed = {0, 0, 0, 1, 0, 0};
  std::vector<double> rho(4);
  estimator.histogram(x, absorbed, rho);
  const std::vector<double> expected = {2.0 / 6, 1.0 / 6, 0.0, 2.0 / 6};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(rho[i], expected[i]) << i;
  }
  EXPECT_DOUBLE_EQ(estimator.moments(rho).mass, 5.0 / 6);
}

// 41 points on (0, 42), h = 1; every path at x = 21, grid point 20.
struct PointMass {
  std::unique_ptr<FokkerPlanck1D> model;
  std::vector<double> x;
  std::vector<std::uint8_t> absorbed;
  std::vector<double> rho;
  explicit PointMass(double at) : x(10, at), absorbed(10, 0), rho(41) {
    ModelParams p = unitGridParams();
    p.lengthX = 42.0;
    p.stateDim = 41;
    p.controlDim = 41;
    model = p.build();
  }
};

TEST(DensityEstimatorTest, KernelOfAPointMassIsTheNormalisedDiscreteGaussian) {
  PointMass pm(21.0);
  DensityEstimator estimator(pm.model->grid(), {2.0});
  const auto w = estimator.getKernel();
  // |m| <= ceil(4 * 2 / 1) = 8.
  ASSERT_EQ(w.size(), 17u);
  EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-15);
  estimator.estimate(pm.x, pm.absorbed, pm.rho);
  for (int m = -8; m <= 8; ++m) {
    EXPECT_NEAR(pm.rho[20 + m], w[8 + m], 1e-15) << m;
    EXPECT_NEAR(w[8 + m] / w[8], std::exp(-m * m / 8.0), 1e-15) << m;
  }
  EXPECT_EQ(pm.rho[11], 0.0);
  EXPECT_EQ(pm.rho[29], 0.0);
  const DensityEstimator::Moments m = estimator.moments(pm.rho);
  EXPECT_NEAR(m.mass, 1.0, 1e-15);
  EXPECT_NEAR(m.mean, 21.0, 1e-13);
}

TEST(DensityEstimatorTest, KernelCutAtTheEndIsRenormalisedToTheSurvivingMass) {
  // All paths in cell 0; three of ten absorbed.
  PointMass pm(1.2);
  pm.absorbed[0] = pm.absorbed[4] = pm.absorbed[9] = 1;
  DensityEstimator estimator(pm.model->grid(), {3.0});
  estimator.estimate(pm.x, pm.absorbed, pm.rho);
  EXPECT_NEAR(estimator.moments(pm.rho).mass, 0.7, 1e-15);
  const auto w = estimator.getKernel();
  const std::size_t M = w.size() / 2;
  // The shape is the kernel's right half, scaled up.
  EXPECT_NEAR(pm.rho[1] / pm.rho[0], w[M + 1] / w[M], 1e-14);
  EXPECT_NEAR(pm.rho[5] / pm.rho[0], w[M + 5] / w[M], 1e-14);
}

TEST(DensityEstimatorTest, ZeroWidthLeavesTheHistogram) {
  PointMass pm(7.6);
  pm.x[3] = 30.2;
  DensityEstimator estimator(pm.model->grid(), {0.0});
  std::vector<double> histogram(41);
  estimator.histogram(pm.x, pm.absorbed, histogram);
  estimator.estimate(pm.x, pm.absorbed, pm.rho);
  EXPECT_EQ(pm.rho, histogram);
  EXPECT_EQ(estimator.getKernel().size(), 1u);
}

TEST(DensityEstimatorTest, MomentsOfADensityOnTheGrid) {
  const auto model = unitGridParams().build();
  const DensityEstimator estimator(model->grid(), {0.0});
  // Mass 0.5 on the points 1, 2, 3, 4 in the ratios 1 : 0 : 1 : 2.
  const std::vector<double> rho = {0.125, 0.0, 0.125, 0.25};
  const DensityEstimator::Moments m = estimator.moments(rho);
  EXPECT_DOUBLE_EQ(m.mass, 0.5);
  EXPECT_DOUBLE_EQ(m.mean, (1.0 + 3.0 + 8.0) / 4.0);
  EXPECT_DOUBLE_EQ(m.variance, (4.0 + 0.0 + 2.0 * 1.0) / 4.0);
  EXPECT_DOUBLE_EQ(estimator.l2Norm(rho), std::sqrt(0.125 * 0.125 * 2 + 0.0625));
  const std::vector<double> zero(4, 0.0);
  EXPECT_EQ(estimator.moments(zero).mass, 0.0);
  EXPECT_EQ(estimator.moments(zero).mean, 0.0);
}

TEST(DensityEstimatorTest, RefusesANegativeOrInfiniteWidth) {
  const auto model = unitGridParams().build();
  EXPECT_THROW(DensityEstimator(model->grid(), {-0.1}), std::invalid_argument);
  EXPECT_THROW(DensityEstimator(model->grid(), {INFINITY}), std::invalid_argument);
}

}  // namespace
