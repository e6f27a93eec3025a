// The Taylor test of a horizon problem's gradient: order 2 for the exact
// gradient, order 1 for the adjoint route and for one-sided differences,
// the rounding level, the direction's reproducibility and the printed table.

#include "optim/gradientcheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/horizonproblem.h"

namespace {

// Example 1 on 49 grid points, a horizon of two intervals of 0.5, from its
// initial density and a control that makes the left end the only point of
// the largest drift speed, or from the control 0, at which both ends of the
// symmetric grid attain it (a kink of the cost).
struct Example1Check {
  explicit Example1Check(HorizonProblem::Settings settings, bool atKink = false)
      : modelOwned(ModelParams{1, -5.0, 10.0, 1.0, 0.8, 0.001, 1.0, -10.0, 10.0, 49, false, true, 1,
                               0.0, 0.5, 49}
                       .build()),
        model(*modelOwned),
        euler(&model, {0.0008}),
        problem(model, euler, settings),
        x0(49),
        u(settings.horizon * 49) {
    for (std::size_t e = 0; e < u.size(); ++e) {
      u[e] = atKink ? 0.0 : 0.2 + 0.1 * std::sin(0.37 * static_cast<double>(e));
    }
    model.initialState(x0.data());
    problem.start(0.0, x0.data());
  }
  GradientCheck::Result run(std::uint64_t seed = 1) {
    GradientCheck check(problem, seed);
    return check.run(u.data());
  }

  std::unique_ptr<FokkerPlanck1D> modelOwned;
  FokkerPlanck1D& model;
  ExplEuler euler;
  HorizonProblem problem;
  std::vector<double> x0;
  std::vector<double> u;
};

const HorizonProblem::Settings exact{.horizon = 2, .mpcStepsize = 0.5, .exactGradient = true};

TEST(GradientCheckTest, ExactGradientHasOrderTwo) {
  Example1Check c(exact);
  const GradientCheck::Result r = c.run();
  ASSERT_EQ(r.rows.size(), 6u);
  EXPECT_NEAR(r.observedOrder, 2.0, 0.05);
  EXPECT_TRUE(r.consistent);
  // Every order down to 1e-4, where the remainder is still far above the
  // rounding level, is 2.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(r.rows[k].order, 2.0, 0.05) << "epsilon " << r.rows[k].epsilon;
  }
}

// At the kink u = 0 the test point is moved off the tie, so the exact
// gradient passes along every direction, and the control is left as it was.
TEST(GradientCheckTest, ExactGradientPassesNextToAKink) {
  Example1Check c(exact, true);
  const std::vector<double> u = c.u;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const GradientCheck::Result r = c.run(seed);
    std::ostringstream table;
    GradientCheck::print(r, table);
    EXPECT_TRUE(r.consistent) << "seed " << seed << "\n" << table.str();
    EXPECT_NEAR(r.observedOrder, 2.0, 0.1) << "seed " << seed << "\n" << table.str();
  }
  EXPECT_EQ(c.u, u);
}

// The adjoint route is off by a few per cent on this grid, one-sided
// differences with a large increment by h J'' / 2: both leave a remainder
// of order 1 at fine epsilon.
TEST(GradientCheckTest, InexactGradientsHaveOrderOne) {
  for (const auto& [name, settings] : {std::pair<const char*, HorizonProblem::Settings>{
                                           "adjoint", {.horizon = 2, .mpcStepsize = 0.5}},
                                       {"finite differences",
                                        {.horizon = 2,
                                        .mpcStepsize = 0.5,
                                        .optimizerHu = 1e-3,
                                        .computeGradientNumerically = true}}}) {
    Example1Check c(settings);
    const GradientCheck::Result r = c.run();
    EXPECT_NEAR(r.observedOrder, 1.0, 0.1) << name;
    EXPECT_FALSE(r.consistent) << name;
  }
}

// A cost that does not depend on the control at all (no state weight, no
// control weight): every remainder is 0, the expansion holds to rounding.
TEST(GradientCheckTest, RemaindersAtTheRoundingLevelPass) {
  ScalingModel model(3, 1, 0.0, 0.0, 0.5, -10.0, 10.0);
  ExplEuler euler(&model, {0.05});
  HorizonProblem problem(model, euler, {.horizon = 2, .mpcStepsize = 0.25});
  const std::vector<double> x0{1.0, 0.5, 0.25};
  std::vector<double> u{0.1, -0.2};
  problem.start(0.0, x0.data());
  GradientCheck check(problem);
  const GradientCheck::Result r = check.run(u.data());
  EXPECT_TRUE(std::isnan(r.observedOrder));
  EXPECT_TRUE(r.consistent);
}

// The direction depends on the seed only.
TEST(GradientCheckTest, DirectionIsReproducible) {
  Example1Check c(exact);
  const GradientCheck::Result first = c.run();
  const GradientCheck::Result again = c.run();
  const GradientCheck::Result other = c.run(2);
  EXPECT_EQ(first.slope, again.slope);
  for (std::size_t k = 0; k < first.rows.size(); ++k) {
    EXPECT_EQ(first.rows[k].remainder, again.rows[k].remainder);
  }
  EXPECT_NE(first.slope, other.slope);
}

TEST(GradientCheckTest, PrintedTable) {
  GradientCheck::Result r{0.5, -0.25, {}, 2.0, true};
  double remainder = 1e-3;
  for (const double eps : GradientCheck::epsilons) {
    r.rows.push_back({eps, remainder, r.rows.empty() ? std::nan("") : 2.0});
    remainder /= 100;
  }
  std::ostringstream os;
  GradientCheck::print(r, os);
  EXPECT_EQ(os.str(),
            "Gradient check: J(u) = 0.5, <g, d> = -0.25\n"
            "  epsilon   |J(u + eps d) - J(u) - eps <g, d>|   order\n"
            "  1e-01     1.000000e-03\n"
            "  1e-02     1.000000e-05                     2.00\n"
            "  1e-03     1.000000e-07                     2.00\n"
            "  1e-04     1.000000e-09                     2.00\n"
            "  1e-05     1.000000e-11                     2.00\n"
            "  1e-06     1.000000e-13                     2.00\n"
            "Observed order: 2.00\n"
            "The gradient is consistent with the cost (order near 2).\n");
  // The stream's own format is left as it was.
  os.str("");
  os << 0.1;
  EXPECT_EQ(os.str(), "0.1");
}

}  // namespace
