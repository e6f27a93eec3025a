// The stochastic process of the plane: the control read bilinearly from the
// grid, the open rectangle, one Euler-Maruyama step with a coupled gain.

#include "sde/planesde.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/planegrid.h"
#include "support/planefixtures.h"

namespace {

// The grid of [-2, 2] x [-1.5, 1.5] with 7 x 5 interior points: x_i = -1.5 +
// 0.5 i, y_j = -1 + 0.5 j.
const auto kGrid = fpmpctest::planeGrid(7, 5);

// Two bilinear functions of (x, y), one per control component.
double u1Of(double x, double y) { return 1.0 + 2.0 * x - 3.0 * y + 0.5 * x * y; }
double u2Of(double x, double y) { return -2.0 + x + y - x * y; }

// Both functions at the 35 grid points, u_1 then u_2, x fastest.
std::vector<double> bilinearControl() {
  const PlaneGrid& g = *kGrid;
  std::vector<double> u(2 * static_cast<std::size_t>(g.size()));
  for (int j = 0; j < g.ny(); ++j) {
    for (int i = 0; i < g.nx(); ++i) {
      u[g.index(i, j)] = u1Of(g.x().point(i), g.y().point(j));
      u[g.size() + g.index(i, j)] = u2Of(g.x().point(i), g.y().point(j));
    }
  }
  return u;
}

struct ControlCase {
  std::string name;
  double x, y;
  // Where the functions are read: the point itself inside the grid, the
  // nearest grid line beyond the outermost points.
  double readX, readY;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class PlaneControlTest : public testing::TestWithParam<ControlCase> {};

// Bilinear interpolation reproduces a bilinear function inside the grid and
// holds the outermost values beyond it, along each axis on its own.
TEST_P(PlaneControlTest, BilinearInterpolationIsExactOnBilinearFunctions) {
  const ControlCase& c = GetParam();
  const fpmpctest::FunctionPlaneProcess process;
  const PlaneSde sde(process, *kGrid, 2 * kGrid->size());
  double u1 = 0.0;
  double u2 = 0.0;
  sde.controlAt(bilinearControl(), c.x, c.y, u1, u2);
  EXPECT_NEAR(u1, u1Of(c.readX, c.readY), 1e-13);
  EXPECT_NEAR(u2, u2Of(c.readX, c.readY), 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Points, PlaneControlTest,
                         testing::Values(ControlCase{"InsideACell", 0.37, -0.21, 0.37, -0.21},
                                         ControlCase{"InTheLastCell", 1.49, 0.99, 1.49, 0.99},
                                         ControlCase{"AtAGridPoint", 0.5, 0.0, 0.5, 0.0},
                                         ControlCase{"OnAGridLine", -0.8, 0.5, -0.8, 0.5},
                                         ControlCase{"LeftOfTheFirstColumn", -1.8, 0.3, -1.5, 0.3},
                                         ControlCase{"RightOfTheLastColumn", 1.9, -0.4, 1.5, -0.4},
                                         ControlCase{"BelowTheFirstRow", 0.2, -1.3, 0.2, -1.0},
                                         ControlCase{"AboveTheLastRow", -0.6, 1.2, -0.6, 1.0},
                                         ControlCase{"BeyondTheCorner", 1.95, -1.45, 1.5, -1.0}),
                         [](const testing::TestParamInfo<ControlCase>& info) {
                           return info.param.name;
                         });

TEST(PlaneSdeTest, ConstantControlActsEverywhere) {
  const fpmpctest::FunctionPlaneProcess process;
  const PlaneSde sde(process, *kGrid, 2);
  double u1 = 0.0;
  double u2 = 0.0;
  sde.controlAt(std::vector<double>{0.7, -0.3}, 1.9, -1.4, u1, u2);
  EXPECT_EQ(u1, 0.7);
  EXPECT_EQ(u2, -0.3);
}

TEST(PlaneSdeTest, PathsInsideTheOpenRectangleOnly) {
  const fpmpctest::FunctionPlaneProcess process;
  const PlaneSde sde(process, *kGrid, 2);
  EXPECT_TRUE(sde.inside(0.0, 0.0));
  EXPECT_TRUE(sde.inside(1.999, -1.499));
  EXPECT_FALSE(sde.inside(-2.0, 0.0));
  EXPECT_FALSE(sde.inside(2.0, 0.0));
  EXPECT_FALSE(sde.inside(0.0, -1.5));
  EXPECT_FALSE(sde.inside(0.0, 1.5));
  EXPECT_FALSE(sde.inside(std::nan(""), 0.0));
}

// One step of the test process (drift (-x + y/2, -x/2 - y), gain
// [[1, g], [g, 1]] with g = 0.2 (1 + 0.1 x), diffusions 0.1 + 0.02 x^2 and
// 0.08 + 0.01 y) at (0.4, -0.6) under the constant control (1, -2), h =
// 0.01, normals (0.5, -1.2), worked by hand.
TEST(PlaneSdeTest, EulerMaruyamaStepWithACoupledGain) {
  const fpmpctest::FunctionPlaneProcess process;
  const PlaneSde sde(process, *kGrid, 2);
  double xy[2] = {0.4, -0.6};
  const double z[2] = {0.5, -1.2};
  sde.step(process, std::vector<double>{1.0, -2.0}, xy, 0.0, 0.01, 0.1, z);
  const double g = 0.2 * 1.04;
  const double b1 = -0.4 - 0.3 + (1.0 - 2.0 * g);
  const double b2 = -0.2 + 0.6 + (g - 2.0);
  EXPECT_NEAR(xy[0], 0.4 + 0.01 * b1 + std::sqrt(0.1 + 0.02 * 0.16) * 0.05, 1e-15);
  EXPECT_NEAR(xy[1], -0.6 + 0.01 * b2 - std::sqrt(0.08 - 0.006) * 0.12, 1e-15);
}

TEST(PlaneSdeTest, RefusesAControlOfAnotherDimension) {
  const fpmpctest::FunctionPlaneProcess process;
  EXPECT_THROW(PlaneSde(process, *kGrid, 3), std::invalid_argument);
  EXPECT_THROW(PlaneSde(process, *kGrid, kGrid->size()), std::invalid_argument);
}

}  // namespace
