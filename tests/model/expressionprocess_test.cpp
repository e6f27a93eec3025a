// Processes stated by formulas: the built-in examples' formulas against the
// built-in processes on the schemes' tables, the time dependence a formula
// brings, the tables kept per time, and the densities given on a grid.

#include "model/expressionprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/additivelycontrolledgbm.h"
#include "model/changcooperscheme.h"
#include "model/coefficienttables.h"
#include "model/griddensity.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/restartedprocess.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"

namespace {

// The densities of the examples as the built-in processes compute them.
const char* const kNormalStart = "exp(-(x*x)/0.08) * 1.9947114020071635";
const char* const kNormalDesired =
    "exp(-((x - 2*sin(t*pi/5))*(x - 2*sin(t*pi/5)))/0.08) * 1.9947114020071635";
const char* const kLogNormalStart =
    "(1/((x*2.5066282746310002)*0.1)) * exp(-((ln(x) - 0.8)*(ln(x) - 0.8))/0.020000000000000004)";
const char* const kLogNormalDesired =
    "(1/(x*0.25066282746310004)) * exp(-((ln(x) - (sin(t*pi/5) + 1))*(ln(x) - (sin(t*pi/5) + "
    "1)))/0.02)";

struct BuiltInCase {
  const char* name;
  std::shared_ptr<const Process> builtIn;
  ExpressionProcess::Formulas formulas;
  double xLeft, lengthX;
  // The largest difference of the drift in units of its size: 0 where
  // f + g u is the built-in formula.
  double driftTolerance;
};

void PrintTo(const BuiltInCase& c, std::ostream* os) { *os << c.name; }

class BuiltInFormulasTest : public testing::TestWithParam<BuiltInCase> {};

// The scheme's drift and diffusion under a control that varies over the
// grid, the initial density and the desired density at t = 1.3, on 99
// points: the same bits, but for example 2's drift (mu x + x u against
// (mu + u) x), which differs by a rounding.
TEST_P(BuiltInFormulasTest, TablesOfTheBuiltInProcess) {
  const BuiltInCase& c = GetParam();
  const UniformGrid grid({c.xLeft, c.lengthX, 99});
  const ExpressionProcess formulas(c.formulas, {c.xLeft, c.xLeft + c.lengthX, 1024});
  UpwindScheme a(formulas, grid, {.controlDim = 99});
  UpwindScheme b(*c.builtIn, grid, {.controlDim = 99});
  std::vector<double> u(99);
  for (int i = 0; i < 99; ++i) {
    u[i] = 0.4 * std::sin(0.3 * i) - 0.1;
  }
  a.refresh(1.3, u.data());
  b.refresh(1.3, u.data());
  for (int i = 0; i < 99; ++i) {
    EXPECT_NEAR(a.drift()[i], b.drift()[i], c.driftTolerance * std::fabs(b.drift()[i])) << i;
    EXPECT_EQ(a.diffusion()[i], b.diffusion()[i]) << i;
    const double x = grid.point(i);
    EXPECT_EQ(formulas.initialDensity(x), c.builtIn->initialDensity(x)) << i;
    EXPECT_EQ(formulas.desiredDensity(x, 1.3), c.builtIn->desiredDensity(x, 1.3)) << i;
  }
  EXPECT_FALSE(formulas.coefficientsDependOnTime());
}

// The Chang-Cooper scheme takes the coefficients at both ends too: its face
// weights, the ends' included, and its explicit-Euler bound over the
// constant controls in [-1, 0.5] from the formulas' tables are those of the
// built-in process: the same bits, but for example 2, whose drift's
// rounding enters w = h B / C and so a weight Bern(-w) ~ w e^-w with |w| up
// to about 400 on this grid (relative differences up to about 1e-14).
TEST_P(BuiltInFormulasTest, FaceWeightsOfTheBuiltInProcess) {
  const BuiltInCase& c = GetParam();
  const UniformGrid grid({c.xLeft, c.lengthX, 99});
  const ExpressionProcess formulas(c.formulas, {c.xLeft, c.xLeft + c.lengthX, 1024});
  ChangCooperScheme a(formulas, grid, {.controlDim = 99});
  ChangCooperScheme b(*c.builtIn, grid, {.controlDim = 99});
  std::vector<double> u(99);
  for (int i = 0; i < 99; ++i) {
    u[i] = 0.4 * std::sin(0.3 * i) - 0.1;
  }
  a.refresh(1.3, u.data());
  b.refresh(1.3, u.data());
  const double tolerance = c.driftTolerance == 0.0 ? 0.0 : 1e-12;
  for (int f = 0; f <= 99; ++f) {
    EXPECT_NEAR(a.alpha()[f], b.alpha()[f], tolerance * std::fabs(b.alpha()[f])) << f;
    EXPECT_NEAR(a.beta()[f], b.beta()[f], tolerance * std::fabs(b.beta()[f])) << f;
  }
  EXPECT_NEAR(a.explicitStepLimit(1.3, -1.0, 0.5), b.explicitStepLimit(1.3, -1.0, 0.5),
              tolerance * b.explicitStepLimit(1.3, -1.0, 0.5));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, BuiltInFormulasTest,
    testing::Values(BuiltInCase{"Example1",
                                std::make_shared<OrnsteinUhlenbeckProcess>(1.0, 0.8),
                                {"-(x*mu)",
                                 "1",
                                 "sigma*sigma",
                                 kNormalStart,
                                 kNormalDesired,
                                 {{"mu", 1.0}, {"sigma", 0.8}}},
                                -5.0,
                                10.0,
                                0.0},
                    BuiltInCase{"Example2",
                                std::make_shared<GrowthControlledGbm>(1.0, 0.1),
                                {"mu*x",
                                 "x",
                                 "(x*sigma)*(x*sigma)",
                                 kLogNormalStart,
                                 kLogNormalDesired,
                                 {{"mu", 1.0}, {"sigma", 0.1}}},
                                0.0,
                                25.0,
                                4e-16},
                    BuiltInCase{"Example3",
                                std::make_shared<AdditivelyControlledGbm>(0.5, 0.1),
                                {"x*mu",
                                 "1",
                                 "(x*sigma)*(x*sigma)",
                                 kLogNormalStart,
                                 kLogNormalDesired,
                                 {{"mu", 0.5}, {"sigma", 0.1}}},
                                0.0,
                                25.0,
                                0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpressionProcessTest, CoefficientsDependOnTimeWhereAFormulaUsesT) {
  const auto process = [](const char* f, const char* g, const char* D, const char* desired) {
    return ExpressionProcess({f, g, D, "1", desired, {}}, {0.0, 1.0, 16});
  };
  EXPECT_FALSE(process("-x", "1", "1", "normal(x, t, 1)").coefficientsDependOnTime());
  EXPECT_TRUE(process("-x + t", "1", "1", "1").coefficientsDependOnTime());
  EXPECT_TRUE(process("-x", "1 + t", "1", "1").coefficientsDependOnTime());
  EXPECT_TRUE(process("-x", "1", "exp(-t)", "1").coefficientsDependOnTime());
}

// A process whose coefficients change with time and count their
// tabulations.
class CountingProcess final : public Process {
 public:
  double uncontrolledDrift(double x, double t) const override { return x + t; }
  double controlDrift(double, double t) const override { return t; }
  double diffusion(double, double) const override { return 1.0; }
  double initialDensity(double) const override { return 1.0; }
  double initialSample(double z) const override { return z; }
  double desiredDensity(double, double) const override { return 1.0; }
  bool coefficientsDependOnTime() const override { return true; }
  void coefficientTables(double t, std::span<const double> xs, std::span<double> f,
                         std::span<double> g, std::span<double> D) const override {
    ++tabulations;
    Process::coefficientTables(t, xs, f, g, D);
  }
  mutable int tabulations = 0;
};

// Every time is tabulated once while it is kept; a full store starts
// afresh.
TEST(CoefficientTablesTest, EachTimeTabulatedOnceWhileKept) {
  const CountingProcess process;
  const std::vector<double> points = {0.5, 1.0, 1.5};
  CoefficientTables tables(process, points, 3);
  EXPECT_EQ(process.tabulations, 1);  // t = 0
  for (const double t : {0.1, 0.2, 0.1, 0.0, 0.2}) {
    tables.load(t);
    EXPECT_EQ(tables.f()[1], 1.0 + t);
    EXPECT_EQ(tables.g()[2], t);
  }
  EXPECT_EQ(process.tabulations, 3);
  tables.load(0.3);  // the store is full: afresh
  tables.load(0.1);
  EXPECT_EQ(process.tabulations, 5);
  EXPECT_EQ(tables.f()[0], 0.5 + 0.1);
}

// The triangle density on [0, 2] with its peak 1 at x = 1 has the
// distribution function x^2 / 2 left of 1: the quantile 1/8 is x = 1/2,
// the median 1.
TEST(GridDensityTest, SamplesInvertTheDistributionFunction) {
  const GridDensity triangle(0.0, 2.0, std::vector<double>{0.0, 1.0, 0.0});
  EXPECT_DOUBLE_EQ(triangle.mass(), 1.0);
  EXPECT_DOUBLE_EQ(triangle.value(0.25), 0.25);
  EXPECT_DOUBLE_EQ(triangle.value(1.5), 0.5);
  EXPECT_EQ(triangle.value(-0.1), 0.0);
  EXPECT_NEAR(triangle.sample(0.0), 1.0, 1e-15);
  // Phi(-1.1503493803760079) = 1/8.
  EXPECT_NEAR(triangle.sample(-1.1503493803760079), 0.5, 1e-12);
  EXPECT_NEAR(triangle.sample(1.1503493803760079), 1.5, 1e-12);
  EXPECT_THROW(GridDensity(0.0, 1.0, std::vector<double>{0.0, -1.0, 0.0}), std::invalid_argument);
}

// A restart takes the values of a trajectory line at the grid's points.
TEST(RestartedProcessTest, InitialDensityIsTheGivenValues) {
  const UniformGrid grid({-1.0, 2.0, 3});
  const std::vector<double> values = {0.0, 0.25, 1.0, 0.5, 0.0};
  const RestartedProcess restarted(std::make_shared<OrnsteinUhlenbeckProcess>(1.0, 0.8), -1.0, 1.0,
                                   values);
  std::vector<double> x0(3);
  restarted.initialDensityTable(grid.points(), x0);
  EXPECT_EQ(x0, (std::vector<double>{0.25, 1.0, 0.5}));
  EXPECT_DOUBLE_EQ(restarted.initialDensity(0.25), 0.75);
  EXPECT_EQ(restarted.drift(0.3, 0.0, 0.2), 0.2 - 0.3);
}

}  // namespace
