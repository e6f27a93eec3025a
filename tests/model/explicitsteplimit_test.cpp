#include "model/explicitsteplimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"

namespace {

// Without drift the fastest mode binds: dt = h^2 / D, the classical limit of
// explicit Euler for u_t = (D/2) u_xx.
TEST(ExplicitStepLimitTest, PureDiffusionGivesSquaredSpacingOverDiffusion) {
  const std::vector<double> drift(50, 0.0);
  const std::vector<double> diffusion(50, 0.64);
  EXPECT_NEAR(explicitStepLimit(drift, diffusion, 0.0, 0.025), 0.025 * 0.025 / 0.64, 1e-15);
}

// On a coarse grid with a strong drift the slow modes bind: dt = D / b^2.
TEST(ExplicitStepLimitTest, StrongDriftOnCoarseGridGivesDiffusionOverSquaredDrift) {
  const std::vector<double> drift(20, 4.5);
  const std::vector<double> diffusion(20, 0.64);
  EXPECT_NEAR(explicitStepLimit(drift, diffusion, 4.5, 0.5), 0.64 / (4.5 * 4.5), 1e-15);
}

TEST(ExplicitStepLimitTest, NoDiffusionAgainstDriftIsNeverStable) {
  const std::vector<double> drift(20, 1.0);
  const std::vector<double> diffusion(20, 0.0);
  EXPECT_EQ(explicitStepLimit(drift, diffusion, 1.0, 0.5), 0.0);
  const std::vector<double> still(20, 0.0);
  EXPECT_EQ(explicitStepLimit(still, diffusion, 0.0, 0.5), std::numeric_limits<double>::infinity());
}

// A diffusion too large for the step bound to be formed in doubles (sigma =
// 1e154 gives D = 1e308, and D / h^2 overflows) leaves no stable step, as
// the bound's limit h^2 / D -> 0 says; an infinite one too.
TEST(ExplicitStepLimitTest, CoefficientsBeyondDoublesLeaveNoStableStep) {
  const std::vector<double> drift(20, 1.0);
  for (const double D : {1e308, std::numeric_limits<double>::infinity()}) {
    const std::vector<double> diffusion(20, D);
    EXPECT_EQ(explicitStepLimit(drift, diffusion, 1.0, 0.025), 0.0) << D;
  }
  const std::vector<double> diffusion(20, 0.64);
  const std::vector<double> huge(20, 1e308);
  EXPECT_EQ(explicitStepLimit(huge, diffusion, 1e308, 0.025), 0.0);
}

// The estimate against the dynamics it predicts: explicit Euler on the
// model, from its initial density, under a constant control. A little below
// the estimate the density's absolute mass stays bounded over thousands of
// steps; where the estimate is tight (fine grids of example 1), a little
// above it the mass grows without bound.
struct DynamicsCase {
  const char* label;
  int exampleNo;
  int stateDim;
  double control;
  bool tight;
};

void PrintTo(const DynamicsCase& c, std::ostream* os) { *os << c.label; }

class ExplicitStepDynamicsTest : public testing::TestWithParam<DynamicsCase> {};

// The largest ratio of sum |x| to its initial value over `steps` steps of dt.
double growth(FokkerPlanck1D& model, const std::vector<double>& u, double dt, int steps) {
  const int n = model.getStateDimension();
  std::vector<double> x(n);
  std::vector<double> next(n);
  model.initialState(x.data());
  const auto absoluteMass = [](const std::vector<double>& v) {
    double s = 0.0;
    for (const double value : v) {
      s += std::fabs(value);
    }
    return s;
  };
  const double initial = absoluteMass(x);
  double largest = 1.0;
  for (int k = 0; k < steps && std::isfinite(largest); ++k) {
    model.stateEulerStep(k * dt, dt, x.data(), next.data(), u.data(), k == 0);
    std::swap(x, next);
    largest = std::max(largest, absoluteMass(x) / initial);
  }
  return largest;
}

TEST_P(ExplicitStepDynamicsTest, BoundedBelowTheEstimateUnboundedAbove) {
  const DynamicsCase& c = GetParam();
  auto model = exampleParams(c.exampleNo, c.stateDim, c.stateDim).build();
  const std::vector<double> u(static_cast<std::size_t>(c.stateDim), c.control);
  upwindScheme(*model).refresh(0.0, u.data());
  const std::size_t n = static_cast<std::size_t>(c.stateDim);
  const double limit =
      explicitStepLimit(std::span<const double>(upwindScheme(*model).drift().data(), n),
                        std::span<const double>(upwindScheme(*model).diffusion().data(), n),
                        upwindScheme(*model).maxAbsDrift(), model->grid().spacing());
  EXPECT_LT(growth(*model, u, 0.98 * limit, 4000), 1.5);
  if (c.tight) {
    EXPECT_GT(growth(*model, u, 1.05 * limit, 4000), 1e3);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExplicitStepDynamicsTest,
                         testing::Values(DynamicsCase{"Example1NoControl399", 1, 399, 0.0, true},
                                         DynamicsCase{"Example1NoControl799", 1, 799, 0.0, true},
                                         DynamicsCase{"Example1Control5", 1, 399, 5.0, true},
                                         DynamicsCase{"Example1Control7", 1, 399, 7.0, true},
                                         DynamicsCase{"Example1CoarseGrid", 1, 19, 0.0, false},
                                         DynamicsCase{"Example2", 2, 399, 0.0, false},
                                         DynamicsCase{"Example3", 3, 399, 0.0, false}),
                         [](const testing::TestParamInfo<DynamicsCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
