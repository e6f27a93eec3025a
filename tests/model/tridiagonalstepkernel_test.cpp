// The three-band loops on either vector path against the scalar formulas
// they stand for, bit for bit, on random operands and row ranges whose ends
// fall on and off the vector width (and on and off a group of four partial
// sums).

#include "model/tridiagonalstepkernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/bits.h"

namespace {

using fpmpctest::expectSameBits;
using Values = std::vector<double>;

// Random operands of n rows, and the rows first .. last - 1 a kernel forms.
class TridiagonalStepKernelCase
    : public ::testing::TestWithParam<std::tuple<int, int, VectorPath>> {
 protected:
  void SetUp() override {
    FPMPC_REQUIRE_VECTOR_PATH(path());
    std::mt19937_64 gen(17 * n() + first());
    left = fpmpctest::randomValues(gen, size(), 0.0, 3.0);
    diag = fpmpctest::randomValues(gen, size(), 0.0, 6.0);
    right = fpmpctest::randomValues(gen, size(), 0.0, 3.0);
    y = fpmpctest::randomValues(gen, size(), -1.0, 1.0);
    x = fpmpctest::randomValues(gen, size(), 0.0, 2.0);
    s = fpmpctest::randomValues(gen, size(), -1.0, 0.0);
    t = fpmpctest::randomValues(gen, size(), -1.0, 0.0);
    g = fpmpctest::randomValues(gen, size(), 0.25, 1.0);
    grad = fpmpctest::randomValues(gen, size(), -1.0, 1.0);
  }

  int n() const { return std::get<0>(GetParam()); }
  std::size_t size() const { return static_cast<std::size_t>(n()); }
  // Rows 1 .. n-2 are those with all three terms inside; the offset moves
  // both ends inward.
  int first() const { return 1 + std::get<1>(GetParam()); }
  int last() const { return n() - 1 - std::get<1>(GetParam()); }
  VectorPath path() const { return std::get<2>(GetParam()); }

  TridiagonalStepKernel::Rows rows(Values& out) const {
    return {left.data(), diag.data(), right.data(), y.data(), out.data(), dt};
  }
  // The term of the face to the right of row k.
  double face(int k) const { return (s[k] * x[k + 1] + t[k] * x[k]) * (y[k] - y[k + 1]); }

  const double dt = 0.0008;
  Values left, diag, right, y, x, s, t, g, grad;
  TridiagonalStepKernel kernel{path()};
};

TEST_P(TridiagonalStepKernelCase, ProductAndStepHaveTheBitsOfTheirFormulas) {
  ASSERT_EQ(kernel.path(), path());
  Values product(size(), 7.0), step(size(), 7.0);
  Values expectedProduct = product, expectedStep = step;
  for (int j = first(); j < last(); ++j) {
    expectedProduct[j] = (left[j] * y[j - 1] - diag[j] * y[j]) + right[j] * y[j + 1];
    expectedStep[j] = (1.0 - dt * diag[j]) * y[j] + dt * (left[j] * y[j - 1] + right[j] * y[j + 1]);
  }
  kernel.product(rows(product), first(), last());
  kernel.step(rows(step), first(), last());
  // Rows outside the range keep their values.
  expectSameBits(expectedProduct, product);
  expectSameBits(expectedStep, step);
}

// The control derivative's terms of rows first .. last - 1, added to values
// already there: each row from the terms of its two faces, computed afresh
// (a vector takes its left faces from the vector before it).
TEST_P(TridiagonalStepKernelCase, ControlDerivativeAddsTheFaceTermsOfTheRows) {
  std::mt19937_64 gen(5 * n());
  const Values givenSums = fpmpctest::randomValues(gen, 4, -1.0, 1.0);
  const double factor = 0.37;
  for (const bool distributed : {false, true}) {
    SCOPED_TRACE(distributed ? "distributed control" : "scalar control");
    Values expectedStep(size(), 7.0), expectedGrad = grad, expectedSums = givenSums;
    for (int j = first(); j < last(); ++j) {
      expectedStep[j] =
          (1.0 - dt * diag[j]) * y[j] + dt * (left[j] * y[j - 1] + right[j] * y[j + 1]);
      const double term = g[j] * (face(j - 1) + face(j));
      if (distributed) {
        expectedGrad[j] = expectedGrad[j] + factor * term;
      } else {
        expectedSums[j % 4] += term;
      }
    }
    for (const bool withStep : {true, false}) {
      SCOPED_TRACE(withStep ? "with the step" : "alone");
      Values step(size(), 7.0), dJdu = grad;
      TridiagonalStepKernel::ControlDerivative d{
          s.data(), t.data(), g.data(), x.data(), distributed ? dJdu.data() : nullptr, factor};
      std::copy(givenSums.begin(), givenSums.end(), d.sums.begin());
      if (withStep) {
        kernel.stepWithControlDerivative(rows(step), d, first(), last());
        expectSameBits(expectedStep, step);
      } else {
        kernel.controlDerivative(y.data(), d, first(), last());
        expectSameBits(Values(size(), 7.0), step);
      }
      expectSameBits(expectedGrad, dJdu);
      expectSameBits(expectedSums, Values(d.sums.begin(), d.sums.end()));
    }
  }
}

// With non-negative bands and values and dt diag[j] <= 1 the step is
// non-negative exactly, also at dt = 1 / diag[j] with zero neighbours, where
// the step written y + dt (A y) rounds below zero for each of these rates
// and most of these values (-1.1e-16 for rate 10 and y = 0.7).
TEST(TridiagonalStepKernelRow, StepAtTheLimitStaysNonNegative) {
  for (const double rate : {10.0, 123.0, 300.0, 1000.0}) {
    const double dt = 1.0 / rate;
    for (const double y : {0.1, 0.3, 0.7, 2.7e-7}) {
      EXPECT_GE(TridiagonalStepKernel::stepRow(dt, 0.5, rate, 0.5, 0.0, y, 0.0), 0.0)
          << rate << " " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SizesRangesAndPaths, TridiagonalStepKernelCase,
    ::testing::Combine(::testing::Values(3, 4, 5, 6, 7, 8, 9, 10, 13, 37, 64, 101),
                       ::testing::Values(0, 1), ::testing::ValuesIn(fpmpctest::kVectorPaths)),
    [](const ::testing::TestParamInfo<TridiagonalStepKernelCase::ParamType>& info) {
      return "n" + std::to_string(std::get<0>(info.param)) + "_inset" +
             std::to_string(std::get<1>(info.param)) + "_" +
             fpmpctest::vectorPathLabel(std::get<2>(info.param));
    });

}  // namespace
