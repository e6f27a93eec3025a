#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/euclideandot.h"
#include "les/bandedmatrixoperator.h"
#include "les/cgmethod.h"
#include "les/linearoperator.h"
#include "support/recordingsink.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

using SolverFactory = std::function<std::unique_ptr<IterativeLesSolver>(int, double)>;

struct SolverKind {
  const char* name;
  SolverFactory make;
};

void PrintTo(const SolverKind& kind, std::ostream* os) { *os << kind.name; }

const SolverKind cg{"CG", [](int maxSteps, double tol) -> std::unique_ptr<IterativeLesSolver> {
                      return std::make_unique<CGMethod>(IterativeLesSolver::Settings{maxSteps, tol},
                                                        CGMethod::Preconditioner::None,
                                                        fpmpctest::stdoutSink());
                    }};
const SolverKind pcg{"PCG", [](int maxSteps, double tol) -> std::unique_ptr<IterativeLesSolver> {
                       return std::make_unique<CGMethod>(
                           IterativeLesSolver::Settings{maxSteps, tol},
                           CGMethod::Preconditioner::Jacobi, fpmpctest::stdoutSink());
                     }};

// Runs one dense or banded solve and returns what it wrote on stdout; its
// summary goes to *summary when given.
std::string solveCapturing(IterativeLesSolver& solver, const double* A, const double* b, double* x,
                           int n, int nCols, LinearSolveSummary* summary = nullptr) {
  testing::internal::CaptureStdout();
  const LinearSolveSummary result = solver.calc(A, b, x, n, nCols);
  if (summary != nullptr) {
    *summary = result;
  }
  return testing::internal::GetCapturedStdout();
}

class IterativeSolverTest : public ::testing::TestWithParam<SolverKind> {
 protected:
  std::unique_ptr<IterativeLesSolver> make(int maxSteps, double tol) const {
    return GetParam().make(maxSteps, tol);
  }
};

TEST_P(IterativeSolverTest, DiagonalSystemIsSolvedByOneIteration) {
  // diag(2, 2) x = (2, 4): alpha = 1 for both methods, x = (1, 2), and the
  // next test finds r.r = 0. The incoming x is ignored.
  const double A[4] = {2, 0, 0, 2};
  const double b[2] = {2, 4};
  double x[2] = {nan, nan};
  auto solver = make(1000, 1e-12);
  LinearSolveSummary summary;
  EXPECT_EQ(solveCapturing(*solver, A, b, x, 2, 0, &summary), "");
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_EQ(summary.iterations, 1);
  EXPECT_FALSE(summary.limitReached);
  EXPECT_EQ(summary.squaredResidual, 0.0);
}

TEST_P(IterativeSolverTest, OneByOneSystem) {
  const double A[1] = {4};
  const double b[1] = {2};
  double x[1] = {nan};
  auto solver = make(1000, 1e-12);
  EXPECT_EQ(solveCapturing(*solver, A, b, x, 1, 0), "");
  EXPECT_EQ(x[0], 0.5);
}

TEST_P(IterativeSolverTest, ZeroRightHandSideReturnsZeroSilently) {
  const double A[4] = {2, 1, 1, 3};
  const double b[2] = {0, 0};
  double x[2] = {nan, 7};
  auto solver = make(1000, 1e-12);
  EXPECT_EQ(solveCapturing(*solver, A, b, x, 2, 0), "");
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
}

TEST_P(IterativeSolverTest, NoIterationForANonPositiveLimit) {
  const double A[4] = {2, 1, 1, 3};
  const double b[2] = {1, 1};
  for (int maxSteps : {0, -3}) {
    double x[2] = {nan, nan};
    auto solver = make(maxSteps, 1e-12);
    LinearSolveSummary summary;
    EXPECT_EQ(solveCapturing(*solver, A, b, x, 2, 0, &summary), "");
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 0.0);
    // The residual of x = 0 is b.
    EXPECT_EQ(summary.iterations, 0);
    EXPECT_TRUE(summary.limitReached);
    EXPECT_EQ(summary.squaredResidual, 2.0);
  }
}

TEST_P(IterativeSolverTest, IterationLimitReportsTheResidualOfTheLastIteration) {
  // [[2, 1], [1, 3]] x = (1, 1) is not solved by one step. The limit message
  // carries r.r = b.b = 2 measured at the start of the only iteration; the
  // summary the r.r of the residual b - A x that the solve ended with.
  const double A[4] = {2, 1, 1, 3};
  const double b[2] = {1, 1};
  double x[2];
  auto solver = make(1, 1e-12);
  LinearSolveSummary summary;
  EXPECT_EQ(solveCapturing(*solver, A, b, x, 2, 0, &summary), "Error CG!\nResiduum:2\n");
  EXPECT_EQ(summary.iterations, 1);
  EXPECT_TRUE(summary.limitReached);
  if (std::string(GetParam().name) == "CG") {
    // d = b, A d = (3, 4), alpha = 2 / 7; r = (1/7, -1/7).
    EXPECT_DOUBLE_EQ(x[0], 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(x[1], 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(summary.squaredResidual, 2.0 / 49.0);
  } else {
    // d = z = (1/2, 1/3), A d = (4/3, 3/2), alpha = (5/6) / (7/6) = 5/7;
    // r = (1/21, -1/14).
    EXPECT_DOUBLE_EQ(x[0], 5.0 / 14.0);
    EXPECT_DOUBLE_EQ(x[1], 5.0 / 21.0);
    EXPECT_DOUBLE_EQ(summary.squaredResidual, 1.0 / 441.0 + 1.0 / 196.0);
  }
}

TEST_P(IterativeSolverTest, StoppingTestIsStrict) {
  // With tol equal to the first r.r = 20, the iteration still runs: x = (1,
  // 2) then r.r = 0. Under the limit 1 the message shows the value 20.
  const double A[4] = {2, 0, 0, 2};
  const double b[2] = {2, 4};
  double x[2];
  auto solver = make(1000, 20.0);
  EXPECT_EQ(solveCapturing(*solver, A, b, x, 2, 0), "");
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 2.0);
  auto limited = make(1, 20.0);
  EXPECT_EQ(solveCapturing(*limited, A, b, x, 2, 0), "Error CG!\nResiduum:20\n");
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], 2.0);
}

TEST_P(IterativeSolverTest, BandedSystemIgnoresOutOfRangePositions) {
  // Symmetric positive definite pentadiagonal matrix of order 6 with NaN in
  // every position whose column lies outside the matrix; b = A x* for
  // x* = (1, ..., 6), formed exactly.
  const int n = 6;
  const double row[5] = {-1, -2, 8, -2, -1};
  std::vector<double> band(n * 5);
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 5; ++c) {
      const int j = i - 2 + c;
      const bool inRange = j >= 0 && j < n;
      band[i * 5 + c] = inRange ? row[c] : nan;
      if (inRange) {
        b[i] += row[c] * (j + 1);
      }
    }
  }
  std::vector<double> x(n);
  auto solver = make(100, 1e-24);
  EXPECT_EQ(solveCapturing(*solver, band.data(), b.data(), x.data(), n, 5), "");
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(std::isfinite(x[i]));
    EXPECT_NEAR(x[i], i + 1.0, 1e-10);
  }
}

// The operator form: a symmetric tridiagonal matrix applied by formula,
// without any stored array, against the same matrix stored as a band.
class Tridiagonal final : public LinearOperator {
 public:
  explicit Tridiagonal(int n) : n(n) {}
  int size() const override { return n; }
  void apply(const double* v, double* q) const override {
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      if (i > 0) {
        s = s + -1.0 * v[i - 1];
      }
      s = s + 3.0 * v[i];
      if (i + 1 < n) {
        s = s + -1.0 * v[i + 1];
      }
      q[i] = s;
    }
  }
  double diagonal(int) const override { return 3.0; }

 private:
  int n;
};

TEST_P(IterativeSolverTest, OperatorAndStoredBandGiveTheSameIterates) {
  // Solves of different orders in turn on one solver object: its reused
  // work vectors must not carry anything from one solve into the next.
  auto solver = make(1000, 1e-20);
  for (int n : {30, 7, 30, 12}) {
    std::vector<double> band(n * 3);
    for (int i = 0; i < n; ++i) {
      band[i * 3] = i > 0 ? -1.0 : nan;
      band[i * 3 + 1] = 3.0;
      band[i * 3 + 2] = i + 1 < n ? -1.0 : nan;
    }
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) {
      b[i] = std::sin(0.3 * i) + 0.5;
    }
    std::vector<double> xOp(n, nan);
    std::vector<double> xBand(n, nan);
    solver->solve(Tridiagonal(n), b.data(), xOp.data());
    solver->calc(band.data(), b.data(), xBand.data(), n, 3);
    auto fresh = make(1000, 1e-20);
    std::vector<double> xFresh(n, nan);
    fresh->solve(Tridiagonal(n), b.data(), xFresh.data());
    std::vector<double> residual(n);
    Tridiagonal(n).apply(xOp.data(), residual.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(xOp[i], xBand[i]) << "n " << n << " row " << i;
      EXPECT_EQ(xOp[i], xFresh[i]) << "n " << n << " row " << i;
      EXPECT_NEAR(residual[i], b[i], 1e-9);
    }
  }
}

TEST_P(IterativeSolverTest, DenseSymmetricPositiveDefiniteSystem) {
  // A = I * n + (1 / (1 + |i - j|)), b = A x* with x*_i = i - n / 2.
  const int n = 23;
  std::vector<double> A(n * n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      A[i * n + j] = 1.0 / (1.0 + std::abs(i - j)) + (i == j ? n : 0.0);
    }
  }
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      b[i] += A[i * n + j] * (j - n / 2);
    }
  }
  std::vector<double> x(n);
  auto solver = make(1000, 1e-20);
  EXPECT_EQ(solveCapturing(*solver, A.data(), b.data(), x.data(), n, 0), "");
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(x[i], i - n / 2, 1e-10);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, IterativeSolverTest, ::testing::Values(cg, pcg),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreconditionedCG, ZeroDiagonalEntryGetsWeightOne) {
  // [[2, 1], [1, 0]] x = (3, 1) has x = (1, 1); 1 / 0 as the second weight
  // would turn every iterate into NaN.
  const double A[4] = {2, 1, 1, 0};
  const double b[2] = {3, 1};
  double x[2];
  CGMethod solver({10, 1e-24}, CGMethod::Preconditioner::Jacobi);
  EXPECT_EQ(solveCapturing(solver, A, b, x, 2, 0), "");
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 1.0, 1e-12);
}

TEST(IterativeLesSolver, NegativeBandCountIsRefused) {
  CGMethod solver;
  const double A[1] = {1.0}, b[1] = {1.0};
  double x[1] = {0.0};
  EXPECT_THROW(solver.calc(A, b, x, 1, -1), std::invalid_argument);
}

TEST(IterativeLesSolver, DotProductAccumulatesInIndexOrder) {
  const double a[4] = {1e16, 1.0, -1e16, 1.0};
  const double ones[4] = {1, 1, 1, 1};
  EXPECT_EQ(dotProductEucl(a, ones, 4), 1.0);
  EXPECT_EQ(dotProductEucl(a, ones, 0), 0.0);
}

}  // namespace
