// The band loops on either vector path against the scalar formulas they
// stand for, bit for bit, on random operands and row ranges whose ends fall
// on and off the vector width (and on and off a group of four partial
// sums).

#include "model/bandstepkernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/bits.h"

namespace {

using fpmpctest::expectSameBits;
using Values = std::vector<double>;

// Random operands of n rows, and the rows first .. last - 1 a kernel forms.
class BandStepKernelCase : public ::testing::TestWithParam<std::tuple<int, int, VectorPath>> {
 protected:
  void SetUp() override {
    FPMPC_REQUIRE_VECTOR_PATH(path());
    std::mt19937_64 gen(31 * n() + first());
    for (Values& band : w) {
      band = fpmpctest::randomValues(gen, size(), -3.0, 3.0);
    }
    y = fpmpctest::randomValues(gen, size(), -1.0, 1.0);
    beta = fpmpctest::randomValues(gen, size(), 0.5, 2.0);
    x = fpmpctest::randomValues(gen, size(), 0.0, 2.0);
    grad = fpmpctest::randomValues(gen, size(), -1.0, 1.0);
  }

  int n() const { return std::get<0>(GetParam()); }
  std::size_t size() const { return static_cast<std::size_t>(n()); }
  // Rows 2 .. n-3 are those with all five terms inside; the offset moves
  // both ends inward.
  int first() const { return 2 + std::get<1>(GetParam()); }
  int last() const { return n() - 2 - std::get<1>(GetParam()); }
  VectorPath path() const { return std::get<2>(GetParam()); }

  double rowSum(int j) const {
    return w[0][j] * y[j - 2] + w[1][j] * y[j - 1] + w[2][j] * y[j] + w[3][j] * y[j + 1] +
           w[4][j] * y[j + 2];
  }

  BandStepKernel::Rows rows(Values& out) const {
    return {{w[0].data(), w[1].data(), w[2].data(), w[3].data(), w[4].data()},
            y.data(),
            out.data(),
            dt};
  }

  const double dt = 0.0008;
  const double h2 = 0.05;
  Values w[5];
  Values y, beta, x, grad;
  BandStepKernel kernel{path()};
};

TEST_P(BandStepKernelCase, ProductAndStepHaveTheBitsOfTheRowSum) {
  ASSERT_EQ(kernel.path(), path());
  Values product(size(), 7.0), step(size(), 7.0);
  Values expectedProduct = product, expectedStep = step;
  for (int j = first(); j < last(); ++j) {
    expectedProduct[j] = rowSum(j);
    expectedStep[j] = y[j] + dt * rowSum(j);
  }
  kernel.product(rows(product), first(), last());
  kernel.step(rows(step), first(), last());
  // Rows outside the range keep their values.
  expectSameBits(expectedProduct, product);
  expectSameBits(expectedStep, step);
}

TEST_P(BandStepKernelCase, StepWithGradientAddsTheDensityOfTheRows) {
  for (const bool unitDerivative : {false, true}) {
    SCOPED_TRACE(unitDerivative ? "db/du = 1" : "db/du given");
    Values step(size(), 7.0);
    Values expectedStep = step;
    Values g = grad;
    Values expectedGrad = grad;
    for (int j = first(); j < last(); ++j) {
      expectedStep[j] = y[j] + dt * rowSum(j);
      const double b = unitDerivative ? 1.0 : beta[j];
      expectedGrad[j] = grad[j] + dt * ((b * x[j]) * ((y[j + 1] - y[j - 1]) / h2));
    }
    const BandStepKernel::Gradient density{unitDerivative ? nullptr : beta.data(), x.data(),
                                           g.data(), h2};
    kernel.stepWithGradient(rows(step), density, first(), last());
    expectSameBits(expectedStep, step);
    expectSameBits(expectedGrad, g);
  }
}

// The control derivative's terms of rows first .. last - 1 on sums that
// already hold values: the exact step forms the step beside them, the
// control derivative alone leaves out as it is.
TEST_P(BandStepKernelCase, ControlDerivativeAddsTheTermsOfTheRowsToTheirSums) {
  std::mt19937_64 gen(7 * n());
  const Values givenSums = fpmpctest::randomValues(gen, 8, -1.0, 1.0);
  const double factor = 0.37;
  for (const bool unitDerivative : {false, true}) {
    for (const bool distributed : {false, true}) {
      SCOPED_TRACE(std::string(unitDerivative ? "db/du = 1, " : "db/du given, ") +
                   (distributed ? "distributed control" : "scalar control"));
      Values expectedStep(size(), 7.0), expectedGrad = grad;
      Values expectedSums = givenSums;
      for (int j = first(); j < last(); ++j) {
        expectedStep[j] = y[j] + dt * rowSum(j);
        const double c = (y[j - 2] - 8 * y[j - 1]) + (8 * y[j + 1] - y[j + 2]);
        const double f = ((4 * y[j - 1] - y[j - 2]) - 6 * y[j]) + (4 * y[j + 1] - y[j + 2]);
        const double drift = ((unitDerivative ? 1.0 : beta[j]) * x[j]) * c;
        if (distributed) {
          expectedGrad[j] = expectedGrad[j] + factor * drift;
        } else {
          expectedSums[j % 4] += drift;
        }
        expectedSums[4 + j % 4] += x[j] * f;
      }
      for (const bool withStep : {true, false}) {
        SCOPED_TRACE(withStep ? "with the step" : "alone");
        Values step(size(), 7.0), dJdu = grad;
        BandStepKernel::ControlDerivative d{unitDerivative ? nullptr : beta.data(), x.data(),
                                            distributed ? dJdu.data() : nullptr, factor};
        std::copy(givenSums.begin(), givenSums.begin() + 4, d.driftSums.begin());
        std::copy(givenSums.begin() + 4, givenSums.end(), d.speedSums.begin());
        if (withStep) {
          kernel.stepWithControlDerivative(rows(step), d, first(), last());
          expectSameBits(expectedStep, step);
        } else {
          kernel.controlDerivative(y.data(), d, first(), last());
          expectSameBits(Values(size(), 7.0), step);
        }
        expectSameBits(expectedGrad, dJdu);
        Values sums(d.driftSums.begin(), d.driftSums.end());
        sums.insert(sums.end(), d.speedSums.begin(), d.speedSums.end());
        expectSameBits(expectedSums, sums);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesRangesAndPaths, BandStepKernelCase,
    ::testing::Combine(::testing::Values(4, 5, 6, 7, 8, 9, 10, 13, 37, 64, 101),
                       ::testing::Values(0, 1), ::testing::ValuesIn(fpmpctest::kVectorPaths)),
    [](const ::testing::TestParamInfo<BandStepKernelCase::ParamType>& info) {
      return "n" + std::to_string(std::get<0>(info.param)) + "_inset" +
             std::to_string(std::get<1>(info.param)) + "_" +
             fpmpctest::vectorPathLabel(std::get<2>(info.param));
    });

// A row at the grid's end, worked by hand: the window (0, 0, 1, 2, 3) has
// c = (0 - 0) + (16 - 3) = 13 and f = ((0 - 0) - 6) + (8 - 3) = -1; with
// x = 2, db/du = 0.5 and factor 0.25 the drift term is 13 (26 with
// db/du = 1) and the speed term -2, both into the sum asked for.
TEST(BandStepKernelRow, EndRowAddsItsTermsToTheGivenSum) {
  const double x[] = {0.0, 2.0};
  const double beta[] = {0.0, 0.5};
  const double window[5] = {0.0, 0.0, 1.0, 2.0, 3.0};
  double dJdu[] = {0.0, 1.0};
  BandStepKernel::ControlDerivative distributed{beta, x, dJdu, 0.25};
  BandStepKernel::controlDerivativeRow(distributed, 1, window, 3);
  EXPECT_EQ(dJdu[1], 1.0 + 0.25 * 13.0);
  EXPECT_EQ(distributed.speedSums, (std::array<double, 4>{0.0, 0.0, 0.0, -2.0}));
  EXPECT_EQ(distributed.driftSums, (std::array<double, 4>{}));

  BandStepKernel::ControlDerivative scalar{nullptr, x, nullptr, 0.25};
  BandStepKernel::controlDerivativeRow(scalar, 1, window, 0);
  EXPECT_EQ(scalar.driftSums, (std::array<double, 4>{26.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(scalar.speedSums, (std::array<double, 4>{-2.0, 0.0, 0.0, 0.0}));
}

}  // namespace
