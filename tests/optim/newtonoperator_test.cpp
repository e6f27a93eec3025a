#include "optim/newtonoperator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "les/cgmethod.h"
#include "optim/symmetricmatrix.h"
#include "support/bits.h"

namespace {

// A random symmetric H (upper triangle drawn, mirrored into a dense copy),
// a pattern of active and inactive entries, and the dense Newton matrix
// M = [H D; D 0] of order 2n built entry by entry.
class NewtonSystem : public ::testing::Test {
 protected:
  static constexpr int n = 37;

  void SetUp() override {
    std::mt19937_64 gen(20261222);
    std::uniform_real_distribution<double> offDiagonal(-0.05, 0.05);
    std::uniform_real_distribution<double> onDiagonal(1.0, 3.0);
    hessian.assign(n * n, 0.0);
    for (int r = 0; r < n; ++r) {
      hessian[r * n + r] = onDiagonal(gen);
      for (int c = r + 1; c < n; ++c) {
        hessian[r * n + c] = hessian[c * n + r] = offDiagonal(gen);
      }
    }
    for (int r = 0; r < n; ++r) {
      for (int c = r; c < n; ++c) {
        packed.set(r, c, hessian[r * n + c]);
      }
    }
    chi.assign(n, 0.0);
    for (int e = 0; e < n; ++e) {
      chi[e] = (e % 3 == 1 || e % 7 == 0) ? 1.0 : 0.0;
    }
    const int m = 2 * n;
    dense.assign(m * m, 0.0);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        dense[r * m + c] = hessian[r * n + c];
      }
    }
    for (int e = 0; e < n; ++e) {
      dense[e * m + n + e] = chi[e];
      dense[(n + e) * m + e] = chi[e];
    }
  }

  // Row-by-row product over all 2n columns, each sum from 0.0 in column order.
  std::vector<double> denseProduct(const std::vector<double>& v) const {
    const int m = 2 * n;
    std::vector<double> q(m);
    for (int r = 0; r < m; ++r) {
      double sum = 0.0;
      for (int c = 0; c < m; ++c) {
        sum += dense[r * m + c] * v[c];
      }
      q[r] = sum;
    }
    return q;
  }

  std::vector<double> hessian;
  SymmetricMatrix packed{n};
  std::vector<double> chi;
  std::vector<double> dense;
};

using fpmpctest::expectSameBits;

TEST_F(NewtonSystem, ApplyEqualsTheDenseRowProductBitForBit) {
  const NewtonOperator op(packed, chi.data());
  ASSERT_EQ(op.size(), 2 * n);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(2 * n);
  for (double& value : v) {
    value = dist(gen);
  }
  // Negative zeros in both halves: the dense sums start from +0.0 and must
  // not come out as -0.0.
  v[1] = -0.0;
  v[n + 1] = -0.0;
  v[n + 2] = -0.0;
  std::vector<double> q(2 * n, 99.0);
  op.apply(v.data(), q.data());
  expectSameBits(denseProduct(v), q);

  // A vector that only has a multiplier part: the first rows are then the
  // pure multiplier terms, the last ones +0.0.
  std::vector<double> lambdaOnly(2 * n, -0.0);
  for (int e = 0; e < n; ++e) {
    lambdaOnly[n + e] = dist(gen);
  }
  op.apply(lambdaOnly.data(), q.data());
  expectSameBits(denseProduct(lambdaOnly), q);
}

TEST_F(NewtonSystem, DiagonalIsHessianDiagonalThenZero) {
  const NewtonOperator op(packed, chi.data());
  for (int i = 0; i < 2 * n; ++i) {
    EXPECT_EQ(op.diagonal(i), dense[i * 2 * n + i]) << "row " << i;
  }
}

// The solver sees the same products (and, preconditioned, the same
// diagonal) on both paths, so conjugate gradients on the operator and on the
// dense 2n x 2n matrix (band-column count 0) follow the same iterates and
// return the same solution. The preconditioned solver leaves the rows with a
// zero diagonal, the multiplier rows, unweighted.
TEST_F(NewtonSystem, ConjugateGradientsGiveTheDenseSolution) {
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  // Right-hand side shaped as in the BFGS iteration: -(g + lambda) in the
  // control rows, the distance to the bound in the rows of active entries,
  // -(0 + 0) in the rows of inactive ones.
  std::vector<double> rhs(2 * n);
  for (int e = 0; e < n; ++e) {
    rhs[e] = dist(gen);
    rhs[n + e] = chi[e] == 1.0 ? 0.1 * dist(gen) : -0.0;
  }
  CGMethod cg({1000, 1e-12});
  CGMethod pcg({1000, 1e-12}, CGMethod::Preconditioner::Jacobi);
  for (LesSolver* solver : {static_cast<LesSolver*>(&cg), static_cast<LesSolver*>(&pcg)}) {
    std::vector<double> zDense(2 * n, 7.0);
    solver->calc(dense.data(), rhs.data(), zDense.data(), 2 * n, 0);
    const NewtonOperator op(packed, chi.data());
    std::vector<double> zOperator(2 * n, -7.0);
    solver->solve(op, rhs.data(), zOperator.data());
    for (int i = 0; i < 2 * n; ++i) {
      EXPECT_EQ(zDense[i], zOperator[i]) << "entry " << i;
    }
    // The solve is a real one: active rows put du on the given distance, and
    // the multipliers of inactive entries stay 0.
    for (int e = 0; e < n; ++e) {
      if (chi[e] == 1.0) {
        EXPECT_NEAR(zOperator[e], rhs[n + e], 1e-6) << "entry " << e;
      } else {
        EXPECT_EQ(zOperator[n + e], 0.0) << "entry " << e;
      }
    }
  }
}

}  // namespace
