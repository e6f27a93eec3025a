#include "model/uniformgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CoordsCase {
  const char* name;
  double xLeft, lengthX;
};

void PrintTo(const CoordsCase& c, std::ostream* os) { *os << c.name; }

class CoordsTest : public testing::TestWithParam<CoordsCase> {};

// The coordinates file of the examples' grids: 399 interior points and the
// two ends, from xLeft to xLeft + lengthX in steps of lengthX / 400.
TEST_P(CoordsTest, GridFromLeftToRightBoundary) {
  const CoordsCase& c = GetParam();
  const UniformGrid grid({c.xLeft, c.lengthX, 399});
  std::ostringstream os;
  grid.writeCoordinates(os);
  std::istringstream in(os.str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 401u);
  const double last = c.xLeft + c.lengthX;
  EXPECT_EQ(lines.front(), (std::ostringstream() << c.xLeft).str());
  EXPECT_EQ(lines.back(), (std::ostringstream() << last).str());
  const double h = c.lengthX / 400.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double expected = static_cast<double>(i) * h + c.xLeft;
    EXPECT_NEAR(std::stod(lines[i]), expected, 5e-6 * (1.0 + std::abs(expected))) << i;
  }
  if (c.xLeft == -5.0) {
    EXPECT_EQ(lines[200], "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, CoordsTest,
                         testing::Values(CoordsCase{"Example1", -5.0, 10.0},
                                         CoordsCase{"Examples2And3", 0.0, 25.0}),
                         [](const testing::TestParamInfo<CoordsCase>& info) {
                           return info.param.name;
                         });

// The points the tables are taken at are the running sum xLeft + h + h ...,
// whose rounding differs from the products of the coordinates file.
TEST(UniformGridTest, PointsAreTheRunningSumOfTheSpacing) {
  const UniformGrid grid({-5.0, 10.0, 399});
  EXPECT_EQ(grid.size(), 399);
  EXPECT_EQ(grid.spacing(), 10.0 / 400.0);
  double x = -5.0;
  for (int i = 0; i < grid.size(); ++i) {
    x += grid.spacing();
    EXPECT_EQ(grid.point(i), x) << i;
  }
}

}  // namespace
