#include "model/upwindscheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/fokkerplanck1d_fixtures.h"
#include "model/process.h"
#include "model/uniformgrid.h"

namespace {

struct SchemeCase {
  const char* name;
  int example;
  int points;
  bool distributed;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

// The scheme of an example's process on its grid, refreshed for a control
// inside the bounds.
class UpwindSchemeTest : public testing::TestWithParam<SchemeCase> {
 protected:
  void SetUp() override {
    const SchemeCase& c = GetParam();
    params = exampleParams(c.example, c.points, c.distributed ? c.points : 1);
    process = params.process();
    grid = std::make_unique<UniformGrid>(params.grid());
    scheme = std::make_unique<UpwindScheme>(*process, *grid, params.scheme());
    std::mt19937 rng(11 + c.example);
    u = randomVector(rng, params.controlDim, params.controlLb, params.controlUb);
    scheme->refresh(0.25, u.data());
    n = params.stateDim;
  }

  // Column j of A (transposed: of A^T) as the product with e_j.
  std::vector<double> column(int j, bool transposed) const {
    std::vector<double> e(n, 0.0), out(n, -1.0);
    e[j] = 1.0;
    if (transposed) {
      scheme->applyTransposed(e.data(), out.data());
    } else {
      scheme->applyOperator(e.data(), out.data());
    }
    return out;
  }

  ModelParams params;
  std::shared_ptr<const Process> process;
  std::unique_ptr<UniformGrid> grid;
  std::unique_ptr<UpwindScheme> scheme;
  std::vector<double> u;
  int n = 0;
};

// A^T as the transposed product is the transpose of A entry by entry, bit
// for bit: both read the same band coefficients.
TEST_P(UpwindSchemeTest, TransposedOperatorIsTheExactTranspose) {
  std::vector<std::vector<double>> A(n), AT(n);
  for (int j = 0; j < n; ++j) {
    A[j] = column(j, false);
    AT[j] = column(j, true);
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(AT[i][j], A[j][i]) << "A[" << i << "][" << j << "]";
    }
  }
}

// Every column whose five rows lie inside the grid sums to zero: the
// diffusion weights (1, -2, 1) cD / h^2 and the drift weights of the split
// fluxes cancel, so the interior scheme conserves mass h sum x_i; only the
// columns at the ends lose it through the zero boundary values.
TEST_P(UpwindSchemeTest, InteriorSchemeConservesMass) {
  std::mt19937 rng(3);
  std::vector<double> y = randomVector(rng, n, 0.0, 1.0);
  y[0] = y[1] = y[n - 2] = y[n - 1] = 0.0;
  std::vector<double> out(n);
  scheme->applyOperator(y.data(), out.data());
  double sum = 0.0, size = 0.0;
  for (int i = 0; i < n; ++i) {
    sum += out[i];
    size += std::fabs(out[i]);
  }
  EXPECT_NEAR(sum, 0.0, 1e-13 * size);
  // The same read from the adjoint: constants lie in the kernel of A^T on
  // the rows between the two at each end.
  const std::vector<double> ones(n, 1.0);
  scheme->applyTransposed(ones.data(), out.data());
  for (int i = 2; i < n - 2; ++i) {
    EXPECT_NEAR(out[i], 0.0, 1e-12 * (std::fabs(column(i, true)[i]) + 1.0)) << i;
  }
}

// The explicit steps are y + dt (A y) entry by entry, and the step matrix
// of the implicit integrators is -A.
TEST_P(UpwindSchemeTest, StepsAndStepMatrixAreTheOperator) {
  std::mt19937 rng(5);
  const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);
  const double dt = 1e-3;
  std::vector<double> Ay(n), step(n), ATy(n), transposedStep(n);
  scheme->applyOperator(y.data(), Ay.data());
  scheme->eulerStep(dt, y.data(), step.data());
  scheme->applyTransposed(y.data(), ATy.data());
  scheme->transposedEulerStep(dt, y.data(), transposedStep.data());
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(step[i], y[i] + dt * Ay[i]) << i;
    EXPECT_EQ(transposedStep[i], y[i] + dt * ATy[i]) << i;
  }
  ASSERT_EQ(scheme->stepMatrixBandColumns(), 5);
  std::vector<double> M(5 * n, -7.0);
  scheme->negatedOperator(M.data());
  for (const int j : {0, 1, n / 2, n - 2, n - 1}) {
    const std::vector<double> a = column(j, false);
    for (int i = std::max(0, j - 2); i <= std::min(n - 1, j + 2); ++i) {
      EXPECT_EQ(M[5 * i + (j - i + 2)], -a[i]) << "A[" << i << "][" << j << "]";
    }
  }
  EXPECT_EQ(M[0], 0.0);
  EXPECT_EQ(M[5 * n - 1], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Examples, UpwindSchemeTest,
                         testing::Values(SchemeCase{"OrnsteinUhlenbeck399", 1, 399, true},
                                         SchemeCase{"OrnsteinUhlenbeckScalar9", 1, 9, false},
                                         SchemeCase{"GrowthControlled39", 2, 39, true},
                                         SchemeCase{"AdditiveControl8Scalar", 3, 8, false}),
                         [](const testing::TestParamInfo<SchemeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
