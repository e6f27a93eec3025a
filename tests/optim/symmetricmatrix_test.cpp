// The tiled symmetric matrix against the full matrix it stands for: its
// product against the plain row-by-row product, its BFGS update against the
// entry-wise formula, both bit for bit on either vector path and for orders
// that are not multiples of the tile size.

#include "optim/symmetricmatrix.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/bits.h"

namespace {

using fpmpctest::expectSameBits;

// Holds the same random symmetric matrix twice: dense as a full row-major array that plain loops
// work on, and matrix as the class under test. Each test applies one operation to both and
// compares the results, so the two must start equal and be updated together.
class SymmetricMatrixCase : public ::testing::TestWithParam<std::tuple<int, VectorPath>> {
 protected:
  void SetUp() override {
    FPMPC_REQUIRE_VECTOR_PATH(path());
    // The seed depends on the order alone, so the vector paths of one order are tested on the same
    // entries.
    std::mt19937_64 gen(1000 + order());
    const std::vector<double> upper = fpmpctest::randomValues(gen, n() * n(), -1.0, 1.0);
    dense.assign(n() * n(), 0.0);
    // Only the values on and above the diagonal are used. Each is mirrored in dense but passed to
    // set once, so matrix has to supply the other half itself.
    for (int r = 0; r < order(); ++r) {
      for (int c = r; c < order(); ++c) {
        dense[r * n() + c] = dense[c * n() + r] = upper[r * n() + c];
        matrix.set(r, c, upper[r * n() + c]);
      }
    }
  }

  int order() const { return std::get<0>(GetParam()); }
  std::size_t n() const { return static_cast<std::size_t>(order()); }
  VectorPath path() const { return std::get<1>(GetParam()); }

  // q_r = 0.0 + H(r, 0) v_0 + H(r, 1) v_1 + ... in this order.
  std::vector<double> denseProduct(const std::vector<double>& v) const {
    std::vector<double> q(n());
    for (std::size_t r = 0; r < n(); ++r) {
      // Starting from +0.0 matters for the bits: +0.0 plus -0.0 is +0.0, while a sum started with
      // its first term could end as -0.0.
      double sum = 0.0;
      for (std::size_t c = 0; c < n(); ++c) {
        sum += dense[r * n() + c] * v[c];
      }
      q[r] = sum;
    }
    return q;
  }

  std::vector<double> product(const std::vector<double>& v) const {
    // The 99.0 makes an entry show up that product leaves unwritten or adds to instead of
    // overwriting.
    std::vector<double> q(n(), 99.0);
    matrix.product(v, q);
    return q;
  }

  // Reads both triangles through operator(), so a wrong mirrored entry is caught as well.
  std::vector<double> entries() const {
    std::vector<double> all(n() * n());
    for (int r = 0; r < order(); ++r) {
      for (int c = 0; c < order(); ++c) {
        all[r * n() + c] = matrix(r, c);
      }
    }
    return all;
  }

  std::vector<double> dense;
  SymmetricMatrix matrix{order(), path()};
};

TEST_P(SymmetricMatrixCase, ProductHasTheBitsOfTheDenseRowProduct) {
  ASSERT_EQ(matrix.path(), path());
  std::mt19937_64 gen(7);
  for (int trial = 0; trial < 3; ++trial) {
    const std::vector<double> v = fpmpctest::randomValues(gen, n(), -2.0, 2.0);
    expectSameBits(denseProduct(v), product(v));
  }
  // All terms negative zeros: the dense sums stay +0.0.
  const std::vector<double> zeros(n(), -0.0);
  expectSameBits(denseProduct(zeros), product(zeros));
}

TEST_P(SymmetricMatrixCase, BfgsUpdateHasTheBitsOfTheEntrywiseFormula) {
  std::mt19937_64 gen(11);
  for (int update = 0; update < 2; ++update) {
    const std::vector<double> y = fpmpctest::randomValues(gen, n(), -1.0, 1.0);
    const std::vector<double> hs = fpmpctest::randomValues(gen, n(), -1.0, 1.0);
    const double sy = 0.37 + update;
    const double sHs = -1.3;
    for (std::size_t r = 0; r < n(); ++r) {
      for (std::size_t c = 0; c < n(); ++c) {
        // The reference is updated in place, so the second round starts from the result of the
        // first.
        double& h = dense[r * n() + c];
        // The grouping is part of the expectation: adding h first and subtracting last fixes the
        // rounding, and another order could change the last bit.
        h = (y[r] * y[c] / sy + h) - hs[r] * hs[c] / sHs;
      }
    }
    matrix.bfgsUpdate(y, sy, hs, sHs);
    expectSameBits(dense, entries());
    // The padding of the last tiles stays zero: the product still matches.
    const std::vector<double> v = fpmpctest::randomValues(gen, n(), -2.0, 2.0);
    expectSameBits(denseProduct(v), product(v));
  }
}

TEST_P(SymmetricMatrixCase, IdentityAndMirroredEntries) {
  matrix.setIdentity();
  for (int r = 0; r < order(); ++r) {
    for (int c = 0; c < order(); ++c) {
      EXPECT_EQ(matrix(r, c), r == c ? 1.0 : 0.0) << r << ", " << c;
    }
  }
  matrix.set(order() - 1, 0, 2.5);
  EXPECT_EQ(matrix(0, order() - 1), 2.5);
  const std::vector<double> ones(n(), 1.0);
  const std::vector<double> q = product(ones);
  // Row 0 sums 1 + 2.5 = 3.5. For order 1 the entry set above is the diagonal itself, so 2.5
  // replaces the 1.
  EXPECT_EQ(q[0], order() == 1 ? 2.5 : 3.5);
}

INSTANTIATE_TEST_SUITE_P(OrdersAndPaths, SymmetricMatrixCase,
                         ::testing::Combine(::testing::Values(1, 3, 4, 5, 8, 11, 37, 102),
                                            ::testing::ValuesIn(fpmpctest::kVectorPaths)),
                         [](const ::testing::TestParamInfo<SymmetricMatrixCase::ParamType>& info) {
                           return "n" + std::to_string(std::get<0>(info.param)) + "_" +
                                  fpmpctest::vectorPathLabel(std::get<1>(info.param));
                         });

}  // namespace
