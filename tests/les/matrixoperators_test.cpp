#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "les/bandedmatrixoperator.h"
#include "les/densematrixoperator.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Terms whose sum depends on the order of addition: added in increasing
// column order, 1e16 + 1 rounds back to 1e16 (ties to even), the next term
// cancels it and the remaining ones count: the row sum is exactly 2 when the
// row has five unit terms, other orders give 1, 3 or 4.
const std::vector<double> orderSensitive = {1e16, 1.0, -1e16, 1.0, 1.0};

TEST(DenseMatrixOperator, EveryRowAddsItsTermsInIncreasingColumnOrder) {
  // Six rows so that a block of four rows and the remaining single rows are
  // both exercised; row i holds 2^i everywhere (exact scaling).
  for (int n : {5, 6, 9}) {
    std::vector<double> v(n, 0.0);
    for (int j = 0; j < 5; ++j) {
      v[j] = orderSensitive[j];
    }
    std::vector<double> A(n * n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        A[i * n + j] = std::ldexp(1.0, i);
      }
    }
    std::vector<double> q(n, nan);
    DenseMatrixOperator(A.data(), n).apply(v.data(), q.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(q[i], std::ldexp(2.0, i)) << "n " << n << " row " << i;
    }
  }
}

TEST(DenseMatrixOperator, ProductAndDiagonalOfASmallMatrix) {
  const double A[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const double v[3] = {1, -1, 2};
  double q[3];
  const DenseMatrixOperator op(A, 3);
  op.apply(v, q);
  EXPECT_EQ(q[0], 5.0);
  EXPECT_EQ(q[1], 11.0);
  EXPECT_EQ(q[2], 19.0);
  EXPECT_EQ(op.size(), 3);
  EXPECT_EQ(op.diagonal(0), 1.0);
  EXPECT_EQ(op.diagonal(1), 5.0);
  EXPECT_EQ(op.diagonal(2), 10.0);
}

// Dense copy of a band with nCols values per row (out-of-range values are
// left out), and the plain row-by-row product of the dense matrix.
std::vector<double> denseFromBand(const std::vector<double>& band, int n, int nCols) {
  std::vector<double> dense(n * n, 0.0);
  const int half = nCols / 2;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nCols; ++c) {
      const int j = i - half + c;
      if (j >= 0 && j < n) {
        dense[i * n + j] = band[i * nCols + c];
      }
    }
  }
  return dense;
}

struct BandCase {
  int n;
  int nCols;
};

void PrintTo(const BandCase& c, std::ostream* os) {
  *os << "n = " << c.n << ", nCols = " << c.nCols;
}

class BandedMatrixOperatorTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandedMatrixOperatorTest, ReadsOnlyInRangePositionsAndAgreesWithTheDenseProduct) {
  const auto [n, nCols] = GetParam();
  const int half = nCols / 2;
  std::vector<double> band(n * nCols);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nCols; ++c) {
      const int j = i - half + c;
      band[i * nCols + c] = (j >= 0 && j < n) ? 0.25 * (1 + (3 * i + 5 * c) % 7) : nan;
    }
  }
  std::vector<double> v(n);
  for (int j = 0; j < n; ++j) {
    v[j] = 1.0 - 0.125 * j;
  }
  const std::vector<double> dense = denseFromBand(band, n, nCols);
  std::vector<double> expected(n);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
      if (dense[i * n + j] != 0.0) {
        s = s + dense[i * n + j] * v[j];
      }
    }
    expected[i] = s;
  }
  std::vector<double> q(n, nan);
  const BandedMatrixOperator op(band.data(), n, nCols);
  op.apply(v.data(), q.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(q[i], expected[i]) << "row " << i;
    EXPECT_EQ(op.diagonal(i), band[i * nCols + half]);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BandedMatrixOperatorTest,
                         ::testing::Values(BandCase{6, 5}, BandCase{40, 5}, BandCase{4, 5},
                                           BandCase{2, 5}, BandCase{1, 5}, BandCase{9, 3},
                                           BandCase{8, 4}, BandCase{7, 1}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "cols" +
                                  std::to_string(info.param.nCols);
                         });

TEST(BandedMatrixOperator, InteriorRowsAddInIncreasingColumnOrder) {
  // Five band values of 1 in every row; v repeats the order-sensitive
  // pattern so that interior row i = 5k + 2 sums exactly the five terms of
  // one pattern.
  const int n = 25;
  std::vector<double> band(n * 5, 1.0);
  std::vector<double> v(n);
  for (int j = 0; j < n; ++j) {
    v[j] = orderSensitive[j % 5];
  }
  std::vector<double> q(n);
  BandedMatrixOperator(band.data(), n, 5).apply(v.data(), q.data());
  for (int i = 2; i < n - 2; i += 5) {
    EXPECT_EQ(q[i], 2.0) << "row " << i;
  }
}

}  // namespace
