// The process of an example read from its model: the control at a position,
// the interval, one Euler-Maruyama step, and what it refuses.

#include "sde/controlledsde.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/fokkerplanck1d_fixtures.h"

namespace {

// A position x and the control value expected there.
struct ControlCase {
  std::string name;
  double x;
  double expected;
};

// GoogleTest picks this overload by argument type, so a failure shows the case name instead of the
// raw bytes of the struct.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlAtTest : public ::testing::TestWithParam<ControlCase> {};

// Grid points 1, 2, 3, 4 on (0, 5) carrying the controls 1, 3, -1, 5.
TEST_P(ControlAtTest, InterpolatesBetweenGridPointsAndHoldsTheOutermostValues) {
  const auto model = unitGridParams().build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  const std::vector<double> u = {1.0, 3.0, -1.0, 5.0};
  EXPECT_DOUBLE_EQ(sde.controlAt(u, GetParam().x), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(UnitGrid, ControlAtTest,
                         ::testing::Values(ControlCase{"AtFirstPoint", 1.0, 1.0},
                                           ControlCase{"Midway", 1.5, 2.0},
                                           ControlCase{"QuarterOfThirdCell", 2.25, 2.0},
                                           ControlCase{"AtInnerPoint", 3.0, -1.0},
                                           ControlCase{"NearLastPoint", 3.9, 4.4},
                                           ControlCase{"LeftOfFirstPoint", 0.5, 1.0},
                                           ControlCase{"RightOfLastPoint", 4.7, 5.0}),
                         [](const auto& info) { return info.param.name; });

TEST(ControlledSdeTest, ScalarControlActsEverywhere) {
  const auto model = unitGridParams(1).build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  const std::vector<double> u = {-2.5};
  // 0.1 and 4.9 lie outside the outermost grid points. The comparison is exact because a single
  // value needs no interpolation arithmetic.
  for (const double x : {0.1, 1.0, 2.7, 4.9}) {
    EXPECT_EQ(sde.controlAt(u, x), -2.5) << x;
  }
}

TEST(ControlledSdeTest, PathsInsideTheOpenIntervalOnly) {
  const auto model = unitGridParams().build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  EXPECT_FALSE(sde.inside(0.0));
  EXPECT_TRUE(sde.inside(1e-12));
  EXPECT_TRUE(sde.inside(4.999));
  EXPECT_FALSE(sde.inside(5.0));
  EXPECT_FALSE(sde.inside(-0.1));
  // Comparisons with NaN are false, so a check that x lies between the ends rejects it, whereas a
  // negated check for being outside would let it through.
  EXPECT_FALSE(sde.inside(std::nan("")));
}

// exampleNo selects the drift and diffusion, mu and sigma are their parameters, and expected is
// the position after one step.
struct StepCase {
  std::string name;
  int exampleNo;
  double mu;
  double sigma;
  double expected;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class EulerMaruyamaStepTest : public ::testing::TestWithParam<StepCase> {};

// From x = 2 with u = 0.5 (scalar), h = 0.01, z = 1:
// x + b h + sqrt(D) sqrt(h) z, worked by hand from the drift and diffusion.
TEST_P(EulerMaruyamaStepTest, DriftTimesStepPlusNoise) {
  const StepCase& c = GetParam();
  // With a single control value, u = 0.5 acts at x = 2 directly and the expected numbers contain
  // no interpolation.
  ModelParams p = unitGridParams(1);
  p.exampleNo = c.exampleNo;
  p.mu = c.mu;
  p.sigma = c.sigma;
  const auto model = p.build();
  const ControlledSde sde(model->process(), model->grid(), model->getControlDimension());
  const std::vector<double> u = {0.5};
  double next = 0.0;
  // The 0.1 is sqrt(h) for h = 0.01. The step takes both, so a caller that changes one has to
  // change the other.
  next = sde.eulerMaruyamaStep(sde.getProcess(), u, 2.0, 0.0, 0.01, 0.1, 1.0);
  // Doubles just above 2 are about 4.4e-16 apart, so the tolerance leaves room for two roundings
  // in the last place.
  EXPECT_NEAR(next, c.expected, 1e-15);
}

// The cases differ in where u enters: it is added to the drift in the first and third, and to the
// growth rate mu in the second. The noise factor is sigma in the first case and x * sigma in the
// other two.
INSTANTIATE_TEST_SUITE_P(Examples, EulerMaruyamaStepTest,
                         ::testing::Values(
                             // b = 0.5 - 2 * 1 = -1.5, sqrt(D) = 0.8: 2 - 0.015 + 0.08.
                             StepCase{"OrnsteinUhlenbeck", 1, 1.0, 0.8, 2.065},
                             // b = (1 + 0.5) * 2 = 3, sqrt(D) = 2 * 0.1: 2 + 0.03 + 0.02.
                             StepCase{"ControlledGrowthRate", 2, 1.0, 0.1, 2.05},
                             // b = 2 * 0.5 + 0.5 = 1.5, sqrt(D) = 0.2: 2 + 0.015 + 0.02.
                             StepCase{"AdditiveControl", 3, 0.5, 0.1, 2.035}),
                         [](const auto& info) { return info.param.name; });

TEST(ControlledSdeTest, InitialLawOfTheExamples) {
  ModelParams p = unitGridParams();
  EXPECT_DOUBLE_EQ(p.process()->initialSample(1.5), 0.3);
  // The process is requested again after this change, so that it is made for the new example
  // number.
  p.exampleNo = 3;
  EXPECT_DOUBLE_EQ(p.process()->initialSample(-2.0), std::exp(0.6));
}

// A control has either one value or one for each grid point. On four points, three values fit
// neither form and would leave the last point without a value, so the constructor throws.
TEST(ControlledSdeTest, RefusesAControlOfAnotherDimension) {
  const ModelParams p = unitGridParams();
  const auto process = p.process();
  const UniformGrid grid(p.grid());
  EXPECT_THROW(ControlledSde(*process, grid, 3), std::invalid_argument);
  EXPECT_NO_THROW(ControlledSde(*process, grid, 4));
}

}  // namespace
