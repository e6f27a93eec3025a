// The banded LU against dense Gaussian elimination of the same matrix, for
// the matrix and its transpose, and its failure modes.

#include "les/bandedlusolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "les/bandedmatrixoperator.h"
#include "les/lapackband.h"
#include "support/bits.h"
#include "support/gaussbandsolver.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// A random band of order n with nCols positions per row, NaN at the
// positions outside the matrix (which the solver must never read). The
// diagonal is not dominant, so that the elimination has to interchange rows.
std::vector<double> randomBand(int n, int nCols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  const int half = nCols / 2;
  std::vector<double> band(static_cast<std::size_t>(n) * nCols);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nCols; ++c) {
      const int j = i - half + c;
      band[i * nCols + c] = j >= 0 && j < n ? dist(gen) + (j == i ? 0.3 : 0.0) : nan;
    }
  }
  return band;
}

// The band of the transpose: entry (i, j) of it is entry (j, i).
std::vector<double> transposed(const std::vector<double>& band, int n, int nCols) {
  const int half = nCols / 2;
  std::vector<double> t(band.size(), nan);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < nCols; ++c) {
      const int j = i - half + c;
      if (j >= 0 && j < n) {
        t[j * nCols + (2 * half - c)] = band[i * nCols + c];
      }
    }
  }
  return t;
}

double maxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (const double x : v) {
    m = std::max(m, std::abs(x));
  }
  return m;
}

class BandedLUCase : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  int n() const { return std::get<0>(GetParam()); }
  int nCols() const { return std::get<1>(GetParam()); }
};

TEST_P(BandedLUCase, SolvesAndTransposedSolvesMatchDenseElimination) {
  const std::vector<double> band = randomBand(n(), nCols(), 17 * n() + nCols());
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> b(n());
  for (double& v : b) {
    v = dist(gen);
  }
  BandedLUSolver lu;
  lu.factor(band.data(), n(), nCols());
  for (const bool transpose : {false, true}) {
    SCOPED_TRACE(transpose ? "transposed" : "plain");
    std::vector<double> expected(n());
    GaussBandSolver dense;
    const std::vector<double> matrix = transpose ? transposed(band, n(), nCols()) : band;
    dense.calc(matrix.data(), b.data(), expected.data(), n(), nCols());
    std::vector<double> x(n(), nan);
    lu.solveFactored(b.data(), x.data(), transpose);
    const double scale = 1.0 + maxAbs(expected);
    for (int i = 0; i < n(); ++i) {
      EXPECT_NEAR(x[i], expected[i], 1e-11 * scale) << "entry " << i;
    }
    // The residual of the solve itself, through the band product.
    std::vector<double> Ax(n());
    BandedMatrixOperator(matrix.data(), n(), nCols()).apply(x.data(), Ax.data());
    for (int i = 0; i < n(); ++i) {
      EXPECT_NEAR(Ax[i], b[i], 1e-12 * scale) << "row " << i;
    }
  }
}

// The solves carry their values in registers but must give dgbtrs's bits:
// the matrix has zero diagonal entries, so the factorisation interchanges
// rows, and b has zero entries, which dgbtrs skips.
TEST_P(BandedLUCase, SolvesHaveTheBitsOfLapacksOwnSolve) {
  std::vector<double> band = randomBand(n(), nCols(), 5 * n() + nCols());
  for (int i = 1; i < n(); i += 5) {
    band[i * nCols() + nCols() / 2] = 0.0;
  }
  BandedLUSolver lu;
  try {
    lu.factor(band.data(), n(), nCols());
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "singular draw";
  }
  // LAPACK on the same matrix in its own band layout.
  const int half = nCols() / 2;
  const int leading = 3 * half + 1;
  const int order = n();
  std::vector<double> ab(static_cast<std::size_t>(leading) * n(), 0.0);
  for (int i = 0; i < n(); ++i) {
    for (int c = 0; c < nCols(); ++c) {
      const int j = i - half + c;
      if (j >= 0 && j < n()) {
        ab[j * leading + 2 * half + i - j] = band[i * nCols() + c];
      }
    }
  }
  std::vector<int> pivots(n());
  int info = 0;
  dgbtrf_(&order, &order, &half, &half, ab.data(), &leading, pivots.data(), &info);
  ASSERT_EQ(info, 0);
  std::mt19937_64 gen(9);
  const std::vector<double> b = fpmpctest::randomValues(gen, n(), -1.0, 1.0);
  for (const bool transpose : {false, true}) {
    SCOPED_TRACE(transpose ? "transposed" : "plain");
    std::vector<double> expected = b;
    const int one = 1;
    dgbtrs_(transpose ? "T" : "N", &order, &half, &half, &one, ab.data(), &leading, pivots.data(),
            expected.data(), &order, &info, 1);
    std::vector<double> x(n());
    lu.solveFactored(b.data(), x.data(), transpose);
    fpmpctest::expectSameBits(expected, x);
  }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndBands, BandedLUCase,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 20, 101),
                                            ::testing::Values(3, 5, 7, 9)),
                         [](const ::testing::TestParamInfo<BandedLUCase::ParamType>& info) {
                           return "n" + std::to_string(std::get<0>(info.param)) + "_bands" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(BandedLU, ZeroDiagonalIsSolvedByARowInterchange) {
  // [0 1; 1 0] x = (2, 3): x = (3, 2), exactly.
  const double band[] = {nan, 0.0, 1.0, 1.0, 0.0, nan};
  const double b[] = {2.0, 3.0};
  double x[2];
  BandedLUSolver lu;
  lu.calc(band, b, x, 2, 3);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 2.0);
}

TEST(BandedLU, FactorsServeRepeatedSolvesInPlace) {
  const int n = 30;
  const std::vector<double> band = randomBand(n, 5, 8);
  BandedLUSolver lu;
  lu.factor(band.data(), n, 5);
  std::vector<double> x(n, 1.0);
  for (int step = 0; step < 3; ++step) {
    std::vector<double> previous = x;
    lu.solveFactored(x.data(), x.data(), false);
    std::vector<double> Ax(n);
    BandedMatrixOperator(band.data(), n, 5).apply(x.data(), Ax.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(Ax[i], previous[i], 1e-9 * (1.0 + maxAbs(x))) << "step " << step;
    }
  }
}

TEST(BandedLU, SingularMatrixNamesTheZeroPivot) {
  // The second column is zero: the elimination meets a zero pivot in row 2.
  const double band[] = {nan, 1.0, 0.0, 2.0, 0.0, 1.0, 0.0, 3.0, nan};
  BandedLUSolver lu;
  try {
    lu.factor(band, 3, 3);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("zero pivot in row 2 of 3"), std::string::npos)
        << e.what();
  }
}

TEST(BandedLU, DenseMatricesAndOperatorsAreRefused) {
  const double dense[] = {1.0, 0.0, 0.0, 1.0};
  const double b[] = {1.0, 1.0};
  double x[2];
  BandedLUSolver lu;
  EXPECT_THROW(lu.calc(dense, b, x, 2, 0), std::invalid_argument);
  const BandedMatrixOperator op(dense, 2, 1);
  EXPECT_THROW(lu.solve(op, b, x), std::invalid_argument);
}

}  // namespace
