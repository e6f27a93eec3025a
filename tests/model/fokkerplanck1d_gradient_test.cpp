// The adjoint source term, the control gradient density and the gradient over
// stored trajectories.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"

namespace {

// Grid 1, 2, 3, 4 (h = 1) with lambda = 2 for the given example.
ModelParams handParams(int example, int m, bool useDxp) {
  ModelParams p = unitGridParams(m);
  p.exampleNo = example;
  p.lambda = 2.0;
  p.useDxpInGradient = useDxp;
  return p;
}

}  // namespace

TEST(FokkerPlanck1DGradient, InitSetsTheControlTermAndTellsWhetherToAccumulate) {
  for (bool track : {false, true}) {
    ModelParams params = handParams(1, 4, true);
    params.trackStateOverTime = track;
    auto model = params.build();
    const std::vector<double> u = {1, -2, 3, 0.5};
    std::vector<double> grad(4);
    EXPECT_EQ(model->controlCostGradient(0.0, u.data(), grad.data()), !track);
    EXPECT_EQ(grad, (std::vector<double>{2, -4, 6, 1}));
  }
}

TEST(FokkerPlanck1DGradient, CentralDifferenceOfAConstantSeesOnlyTheZeroEnds) {
  // Example 1 (db/du = 1) with rho = 1: the density is the central
  // difference of p itself.
  ModelParams params = handParams(1, 4, true);
  params.lengthX = 2.5;  // h = 1/2
  auto model = params.build();
  const std::vector<double> ones(4, 1.0), u(4, 0.0);
  std::vector<double> out(4, -7.0);
  model->gradientDensity(0.0, ones.data(), ones.data(), u.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{1.0, 0.0, 0.0, -1.0}));
}

TEST(FokkerPlanck1DGradient, DistributedGradientDensityIgnoresTheGradientForm) {
  // Example 2: db/du = x. x = 1, p = (1, 2, 3, 4): dp/dx = (1, 1, 1, -3/2),
  // density x_i * rho_i * dp/dx_i = (1, 2, 3, -6).
  for (bool useDxp : {true, false}) {
    auto model = handParams(2, 4, useDxp).build();
    const std::vector<double> x(4, 1.0), p = {1, 2, 3, 4}, u(4, 0.0);
    std::vector<double> out(4);
    model->gradientDensity(0.0, x.data(), p.data(), u.data(), out.data());
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, -6})) << "useDxpInGradient " << useDxp;
  }
}

TEST(FokkerPlanck1DGradient, ScalarGradientFormsDifferOnlyAtTheEnds) {
  // x = 1, p = (1, 2, 3, 4), h = 1, db/du = 1.
  //   h trap(x dp/dx)      = 1/2 1 + 1 + 1 + 1/2 (-3/2) = 1.75
  //   -h trap(d(x)/dx p)   = -(1/2 (1/2) 1 + 0 + 0 + 1/2 (-1/2) 4) = 0.75
  const std::vector<double> x(4, 1.0), p = {1, 2, 3, 4};
  const double u = 0.0;
  for (bool useDxp : {true, false}) {
    auto model = handParams(1, 1, useDxp).build();
    double out = -1.0;
    model->gradientDensity(0.0, x.data(), p.data(), &u, &out);
    EXPECT_EQ(out, useDxp ? 1.75 : 0.75) << "useDxpInGradient " << useDxp;
  }
}

TEST(FokkerPlanck1DGradient, ScalarGradientFormsAgreeOnSmoothData) {
  // rho normal with mean 2 and sd 0.2 (the target at t = 2.5), p = x^2:
  // int rho dp/dx dx = 2 E[x] = 4 in both forms.
  for (bool useDxp : {true, false}) {
    ModelParams params = exampleParams(1, 399, 1);
    params.useDxpInGradient = useDxp;
    auto model = params.build();
    std::vector<double> rho(399), p(399);
    model->desiredState(2.5, rho.data());
    for (int i = 0; i < 399; ++i) p[i] = model->grid().point(i) * model->grid().point(i);
    const double u = 0.0;
    double out = 0.0;
    model->gradientDensity(0.0, rho.data(), p.data(), &u, &out);
    EXPECT_NEAR(out, 4.0, 1e-8) << "useDxpInGradient " << useDxp;
  }
}

TEST(FokkerPlanck1DGradient, TrackingAddsTheStateCostDerivativeToTheAdjoint) {
  std::mt19937 rng(5);
  const std::vector<double> p = randomVector(rng, 399, -1.0, 1.0);
  const std::vector<double> x = randomVector(rng, 399, 0.0, 2.0);
  const std::vector<double> u = randomVector(rng, 399, -10.0, 10.0);
  ModelParams params = exampleParams(1, 399, 399);
  params.alpha = 2.0;
  auto plain = params.build();
  params.trackStateOverTime = true;
  auto tracking = params.build();
  const double t = 1.25;
  std::vector<double> outPlain(399), outTracking(399), z(399);
  plain->applyAdjointOperator(t, p.data(), outPlain.data(), u.data(), nullptr, true);
  tracking->applyAdjointOperator(t, p.data(), outTracking.data(), u.data(), x.data(), true);
  plain->desiredState(t, z.data());
  for (int i = 0; i < 399; ++i) {
    EXPECT_NEAR(outTracking[i] - outPlain[i], 2.0 * (x[i] - z[i]),
                1e-12 * (std::fabs(outPlain[i]) + 1.0))
        << i;
  }
}
