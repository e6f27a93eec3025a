#include "model/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "model/additivelycontrolledgbm.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/processdispatch.h"

namespace {

struct ProcessCase {
  const char* name;
  std::shared_ptr<const Process> process;
  double x, u;
  // b(x, u), db/du, D(x) worked by hand at (x, u).
  double drift, controlDrift, diffusion;
  // The median of the initial law and the interval the densities live on.
  double median, left, right;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class BuiltInProcessTest : public testing::TestWithParam<ProcessCase> {};

// The coefficients at a point, the drift as f + g u, and time not entering.
TEST_P(BuiltInProcessTest, CoefficientsOfTheFormulas) {
  const ProcessCase& c = GetParam();
  const Process& p = *c.process;
  EXPECT_DOUBLE_EQ(p.drift(c.x, 0.0, c.u), c.drift);
  EXPECT_DOUBLE_EQ(p.uncontrolledDrift(c.x, 0.0) + p.controlDrift(c.x, 0.0) * c.u, c.drift);
  EXPECT_EQ(p.controlDrift(c.x, 0.0), c.controlDrift);
  EXPECT_DOUBLE_EQ(p.diffusion(c.x, 0.0), c.diffusion);
  EXPECT_EQ(p.drift(c.x, 3.0, c.u), p.drift(c.x, 0.0, c.u));
  EXPECT_FALSE(p.coefficientsDependOnTime());
}

// The initial and the desired densities are probability densities (the
// midpoint rule on a fine grid), and the initial sample of z = 0 is the
// median of the initial law.
TEST_P(BuiltInProcessTest, DensitiesHaveMassOneAndTheSampleItsMedian) {
  const ProcessCase& c = GetParam();
  const Process& p = *c.process;
  const int cells = 200000;
  const double h = (c.right - c.left) / cells;
  double initial = 0.0, desired = 0.0, below = 0.0;
  for (int i = 0; i < cells; ++i) {
    const double x = c.left + (i + 0.5) * h;
    initial += p.initialDensity(x) * h;
    desired += p.desiredDensity(x, 1.7) * h;
    below += x < c.median ? p.initialDensity(x) * h : 0.0;
  }
  EXPECT_NEAR(initial, 1.0, 1e-9);
  EXPECT_NEAR(desired, 1.0, 1e-9);
  EXPECT_NEAR(below, 0.5, 1e-4);  // the median's cell is counted whole
  EXPECT_DOUBLE_EQ(p.initialSample(0.0), c.median);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, BuiltInProcessTest,
    testing::Values(
        // b = u - x mu = 0.5 - 2 (1.5), D = 0.8^2.
        ProcessCase{"OrnsteinUhlenbeck", std::make_shared<OrnsteinUhlenbeckProcess>(1.5, 0.8), 2.0,
                    0.5, -2.5, 1.0, 0.64, 0.0, -5.0, 5.0},
        // b = (mu + u) x = (1 + 0.5) 2, db/du = x, D = (0.1 x)^2.
        ProcessCase{"GrowthControlledGbm", std::make_shared<GrowthControlledGbm>(1.0, 0.1), 2.0,
                    0.5, 3.0, 2.0, 0.04, std::exp(0.8), 1e-3, 25.0},
        // b = x mu + u = 2 (0.5) + 0.5.
        ProcessCase{"AdditivelyControlledGbm", std::make_shared<AdditivelyControlledGbm>(0.5, 0.1),
                    2.0, 0.5, 1.5, 1.0, 0.04, std::exp(0.8), 1e-3, 25.0}),
    [](const testing::TestParamInfo<ProcessCase>& info) { return info.param.name; });

// A process of one's own: only f, g, D and the densities; the drift is
// f + g u, and the fast path of the built-ins hands it on as a Process.
class Shifted final : public Process {
 public:
  double uncontrolledDrift(double x, double t) const override { return -x + t; }
  double controlDrift(double x, double) const override { return 2.0 * x; }
  double diffusion(double, double) const override { return 0.25; }
  double initialDensity(double) const override { return 0.0; }
  double initialSample(double z) const override { return z; }
  double desiredDensity(double, double) const override { return 0.0; }
  bool coefficientsDependOnTime() const override { return true; }
};

TEST(ProcessTest, OwnProcessTakesTheGenericPath) {
  const Shifted shifted;
  EXPECT_EQ(shifted.drift(1.5, 1.0, 0.25), (-1.5 + 1.0) + 3.0 * 0.25);
  bool generic = false;
  withConcreteProcess(shifted, [&](const auto& p) {
    generic = std::is_same_v<std::decay_t<decltype(p)>, Process>;
  });
  EXPECT_TRUE(generic);
  const OrnsteinUhlenbeckProcess ou(1.0, 1.0);
  bool concrete = false;
  withConcreteProcess(ou, [&](const auto& p) {
    concrete = std::is_same_v<std::decay_t<decltype(p)>, OrnsteinUhlenbeckProcess>;
  });
  EXPECT_TRUE(concrete);
}

}  // namespace
