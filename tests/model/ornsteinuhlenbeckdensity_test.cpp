// The exact reference density: example 1's initial density at t = 0, and a
// solution of the Fokker-Planck equation of the example at later times.

#include "model/ornsteinuhlenbeckdensity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/fokkerplanck1d_fixtures.h"

TEST(OrnsteinUhlenbeckDensity, StartsAsTheInitialDensityOfExample1) {
  auto model = exampleParams(1, 99, 99).build();
  std::vector<double> x0(99);
  model->initialState(x0.data());
  const OrnsteinUhlenbeckDensity exact(1.0, 0.8, 3.0);
  for (int i = 0; i < 99; ++i) {
    EXPECT_NEAR(exact(model->grid().point(i), 0.0), x0[i], 1e-14) << "point " << i;
  }
}

TEST(OrnsteinUhlenbeckDensity, SolvesTheFokkerPlanckEquation) {
  // d rho / dt = 1/2 sigma^2 rho'' - ((u - mu x) rho)', checked by central
  // differences of step 1e-4 (truncation error about 1e-7 here).
  const double mu = 1.5, sigma = 0.7, u = -2.0;
  const OrnsteinUhlenbeckDensity p(mu, sigma, u);
  const double d = 1e-4;
  for (const double t : {0.1, 0.7, 3.0}) {
    for (const double x : {-1.9, -1.2, -0.4, 0.3}) {
      const double dpdt = (p(x, t + d) - p(x, t - d)) / (2 * d);
      const double second = (p(x + d, t) - 2 * p(x, t) + p(x - d, t)) / (d * d);
      auto flux = [&](double y) { return (u - mu * y) * p(y, t); };
      const double rhs = 0.5 * sigma * sigma * second - (flux(x + d) - flux(x - d)) / (2 * d);
      EXPECT_NEAR(dpdt, rhs, 1e-5 * (1.0 + std::abs(dpdt))) << "t " << t << ", x " << x;
    }
  }
  EXPECT_NEAR(p.mean(1e6), u / mu, 1e-12);
  EXPECT_NEAR(p.variance(1e6), sigma * sigma / (2 * mu), 1e-12);
}
