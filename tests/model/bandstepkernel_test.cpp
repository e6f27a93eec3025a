// The band loops on either vector path against the scalar formulas they
// stand for, bit for bit, on random operands and row ranges whose ends fall
// on and off the vector width.

#include "model/bandstepkernel.h"

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(
    SizesRangesAndPaths, BandStepKernelCase,
    ::testing::Combine(::testing::Values(4, 5, 6, 7, 8, 9, 10, 13, 37, 64, 101),
                       ::testing::Values(0, 1), ::testing::ValuesIn(fpmpctest::kVectorPaths)),
    [](const ::testing::TestParamInfo<BandStepKernelCase::ParamType>& info) {
      return "n" + std::to_string(std::get<0>(info.param)) + "_inset" +
             std::to_string(std::get<1>(info.param)) + "_" +
             fpmpctest::vectorPathLabel(std::get<2>(info.param));
    });

}  // namespace
