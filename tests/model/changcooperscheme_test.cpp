// The Chang-Cooper scheme: the sign pattern and the column sums of its
// operator, its transpose, steps and step matrix, its boundary outflow, the
// exact derivative of p^T A(u) x against central differences, its gradient
// density, its step limit, and the limits of its fluxes.

#include "model/changcooperscheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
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
  // The drift coefficient mu times this.
  double steepness = 1.0;
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

// The scheme of an example's process on its grid, refreshed for a control
// inside the bounds.
class ChangCooperSchemeTest : public testing::TestWithParam<SchemeCase> {
 protected:
  void SetUp() override {
    const SchemeCase& c = GetParam();
    params = exampleParams(c.example, c.points, c.distributed ? c.points : 1);
    params.mu *= c.steepness;
    process = params.process();
    grid = std::make_unique<UniformGrid>(params.grid());
    scheme = std::make_unique<ChangCooperScheme>(*process, *grid, params.changCooper());
    std::mt19937 rng(23 + c.example);
    u = randomVector(rng, params.controlDim, params.controlLb, params.controlUb);
    scheme->refresh(0.25, u.data());
    n = params.stateDim;
    h = grid->spacing();
  }

  // Column j of A (transposed: of A^T) as the product with e_j.
  std::vector<double> column(int j, bool transposed = false) const {
    std::vector<double> e(n, 0.0), out(n, -1.0);
    e[j] = 1.0;
    if (transposed) {
      scheme->applyTransposed(e.data(), out.data());
    } else {
      scheme->applyOperator(e.data(), out.data());
    }
    return out;
  }

  // p^T A(v) x for the control v.
  double bilinear(const std::vector<double>& v, const std::vector<double>& x,
                  const std::vector<double>& p) const {
    ChangCooperScheme other(*process, *grid, params.changCooper());
    other.refresh(0.25, v.data());
    std::vector<double> Ax(n);
    other.applyOperator(x.data(), Ax.data());
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += p[i] * Ax[i];
    }
    return s;
  }

  ModelParams params;
  std::shared_ptr<const Process> process;
  std::unique_ptr<UniformGrid> grid;
  std::unique_ptr<ChangCooperScheme> scheme;
  std::vector<double> u;
  int n = 0;
  double h = 0.0;
};

// A is tridiagonal with non-negative entries off the diagonal (so that
// I - dt A is an M-matrix), negative ones on it, and A^T as the transposed
// product is its transpose bit for bit.
TEST_P(ChangCooperSchemeTest, OperatorIsTridiagonalWithNonNegativeNeighboursAndExactTranspose) {
  std::vector<std::vector<double>> A(n), AT(n);
  for (int j = 0; j < n; ++j) {
    A[j] = column(j);
    AT[j] = column(j, true);
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(AT[i][j], A[j][i]) << "A[" << i << "][" << j << "]";
      if (std::abs(i - j) > 1) {
        ASSERT_EQ(A[j][i], 0.0) << "A[" << i << "][" << j << "]";
      } else if (i != j) {
        ASSERT_GE(A[j][i], 0.0) << "A[" << i << "][" << j << "]";
      }
    }
    ASSERT_LT(A[j][j], 0.0) << "A[" << j << "][" << j << "]";
  }
}

// The fluxes telescope: every column sums to zero (to the rounding of its
// diagonal) but the first and the last, which lose alpha_0 and beta_n, so
// that h 1^T A y = -boundaryOutflow(y), and a density that is zero at both
// ends has no outflow at all.
TEST_P(ChangCooperSchemeTest, ColumnsSumToZeroButAtTheEnds) {
  for (int j = 0; j < n; ++j) {
    const std::vector<double> a = column(j);
    double sum = 0.0;
    for (const double v : a) {
      sum += v;
    }
    const double expected =
        (j == 0 ? -scheme->alpha()[0] : 0.0) + (j == n - 1 ? -scheme->beta()[n] : 0.0);
    EXPECT_NEAR(sum, expected, 4e-16 * std::fabs(a[j])) << "column " << j;
  }
  std::mt19937 rng(3);
  std::vector<double> y = randomVector(rng, n, 0.0, 1.0);
  std::vector<double> Ay(n);
  scheme->applyOperator(y.data(), Ay.data());
  double rate = 0.0, size = 0.0;
  for (int i = 0; i < n; ++i) {
    rate += h * Ay[i];
    size += h * std::fabs(Ay[i]);
  }
  EXPECT_NEAR(rate, -scheme->boundaryOutflow(y.data()), 1e-15 * size);
  EXPECT_GT(scheme->boundaryOutflow(y.data()), 0.0);
  y[0] = y[n - 1] = 0.0;
  EXPECT_EQ(scheme->boundaryOutflow(y.data()), 0.0);
}

// The explicit steps are y + dt A y (to rounding: they group the terms so
// that non-negative values stay so), and the step matrix of the implicit
// integrators is -A in three band columns.
TEST_P(ChangCooperSchemeTest, StepsAndStepMatrixAreTheOperator) {
  std::mt19937 rng(5);
  const std::vector<double> y = randomVector(rng, n, -1.0, 1.0);
  const double dt = 1e-4;
  std::vector<double> Ay(n), step(n), ATy(n), transposedStep(n);
  scheme->applyOperator(y.data(), Ay.data());
  scheme->eulerStep(dt, y.data(), step.data());
  scheme->applyTransposed(y.data(), ATy.data());
  scheme->transposedEulerStep(dt, y.data(), transposedStep.data());
  for (int i = 0; i < n; ++i) {
    const double size = std::fabs(y[i]) + dt * std::fabs(column(i)[i]);
    EXPECT_NEAR(step[i], y[i] + dt * Ay[i], 1e-15 * size) << i;
    EXPECT_NEAR(transposedStep[i], y[i] + dt * ATy[i], 1e-15 * size) << i;
  }
  ASSERT_EQ(scheme->stepMatrixBandColumns(), 3);
  std::vector<double> M(3 * n, -7.0);
  scheme->negatedOperator(M.data());
  for (const int j : {0, 1, n / 2, n - 2, n - 1}) {
    const std::vector<double> a = column(j);
    for (int i = std::max(0, j - 1); i <= std::min(n - 1, j + 1); ++i) {
      EXPECT_EQ(M[3 * i + (j - i + 1)], -a[i]) << "A[" << i << "][" << j << "]";
    }
  }
  EXPECT_EQ(M[0], 0.0);
  EXPECT_EQ(M[3 * n - 1], 0.0);
}

// d/du_j [p^T A(u) x] (the Bernoulli weights' derivatives through w = h B / C
// and the ends' share included) against central differences of the
// bilinear form; the fused backward step adds the same derivative times dt
// beside the transposed step. Without the step the gradient density is the
// derivative itself (distributed) or h times it (scalar).
TEST_P(ChangCooperSchemeTest, ControlDerivativeAgreesWithCentralDifferences) {
  std::mt19937 rng(7);
  const std::vector<double> x = randomVector(rng, n, 0.0, 1.0);
  const std::vector<double> p = randomVector(rng, n, -1.0, 1.0);
  const int m = params.controlDim;
  std::vector<double> dJdu(m, 0.5);
  scheme->addControlDerivative(2.0, x.data(), p.data(), dJdu.data());
  const double delta = 1e-6 * (params.controlUb - params.controlLb);
  double largest = 0.0;
  std::vector<double> central(m);
  for (int j = 0; j < m; ++j) {
    std::vector<double> v = u;
    v[j] = u[j] + delta;
    const double up = bilinear(v, x, p);
    v[j] = u[j] - delta;
    central[j] = (up - bilinear(v, x, p)) / (2 * delta);
    largest = std::max(largest, std::fabs(central[j]));
  }
  ASSERT_GT(largest, 0.0);
  for (int j = 0; j < m; ++j) {
    EXPECT_NEAR((dJdu[j] - 0.5) / 2.0, central[j], 1e-6 * largest) << "component " << j;
  }

  const double dt = 1e-3;
  std::vector<double> fused(m, 0.5), pPrev(n), expectedStep(n), alone(m, 0.5);
  scheme->transposedEulerStepWithControlDerivative(dt, p.data(), pPrev.data(), x.data(),
                                                   fused.data());
  scheme->transposedEulerStep(dt, p.data(), expectedStep.data());
  scheme->addControlDerivative(dt, x.data(), p.data(), alone.data());
  EXPECT_EQ(pPrev, expectedStep);
  EXPECT_EQ(fused, alone);

  std::vector<double> density(m), withGradient(m, 0.5), pNext(n), derivative(m, 0.0);
  scheme->gradientDensity(x.data(), p.data(), density.data());
  scheme->addControlDerivative(1.0, x.data(), p.data(), derivative.data());
  scheme->transposedEulerStepWithGradient(dt, p.data(), pNext.data(), x.data(),
                                          withGradient.data());
  EXPECT_EQ(pNext, expectedStep);
  for (int j = 0; j < m; ++j) {
    EXPECT_EQ(density[j], (m == 1 ? h : 1.0) * derivative[j]) << j;
    EXPECT_EQ(withGradient[j], 0.5 + dt * density[j]) << j;
  }
}

// The bound of explicit Euler is 1 / max |A_ii| for the tables; over the
// constant controls of a range it is the smaller one of its two ends.
TEST_P(ChangCooperSchemeTest, ExplicitStepLimitIsOneOverTheLargestLossRate) {
  double largest = 0.0;
  for (int j = 0; j < n; ++j) {
    largest = std::max(largest, -column(j)[j]);
  }
  EXPECT_EQ(scheme->explicitStepLimit(), 1.0 / largest);
  const auto limitAt = [&](double value) {
    const std::vector<double> constant(params.controlDim, value);
    scheme->refresh(0.25, constant.data());
    return scheme->explicitStepLimit();
  };
  const double lower = params.controlLb, upper = params.controlUb;
  EXPECT_EQ(scheme->explicitStepLimit(0.25, lower, upper),
            std::min(limitAt(lower), limitAt(upper)));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ChangCooperSchemeTest,
    testing::Values(SchemeCase{"OrnsteinUhlenbeck99", 1, 99, true},
                    SchemeCase{"OrnsteinUhlenbeckScalar9", 1, 9, false},
                    SchemeCase{"OrnsteinUhlenbeckSteep39", 1, 39, true, 10.0},
                    SchemeCase{"GrowthControlled39", 2, 39, true},
                    SchemeCase{"GrowthControlledSteepScalar39", 2, 39, false, 10.0},
                    SchemeCase{"AdditiveControl8Scalar", 3, 8, false},
                    SchemeCase{"AdditiveControlSteep39", 3, 39, true, 10.0}),
    [](const testing::TestParamInfo<SchemeCase>& info) { return info.param.name; });

// Pure diffusion, D = 1 and b = 0 on the grid 1, 2, 3, 4 (h = 1): every
// Peclet number is 0, Bern(0) = 1, and the fluxes are the central second
// difference of D rho / 2, rows (1/2, -1, 1/2); the ends absorb half of the
// values beside them.
TEST(ChangCooperSchemeHand, PureDiffusionIsTheCentralSecondDifference) {
  ModelParams params = unitGridParams(4);
  params.mu = 0.0;
  const auto process = params.process();
  const UniformGrid grid(params.grid());
  ChangCooperScheme scheme(*process, grid, params.changCooper());
  const std::vector<double> u(4, 0.0), y = {1, 2, 4, 8};
  scheme.refresh(0.0, u.data());
  std::vector<double> out(4);
  scheme.applyOperator(y.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{0.5 * 0 - 1 + 0.5 * 2, 0.5 * 1 - 2 + 0.5 * 4,
                                      0.5 * 2 - 4 + 0.5 * 8, 0.5 * 4 - 8 + 0.5 * 0}));
  EXPECT_EQ(scheme.boundaryOutflow(y.data()), 0.5 * 1 + 0.5 * 8);
}

// Without diffusion the weights take their limit, upwinding. On the grid
// 1, 2, 3, 4 with b = u - x and u = 2.5 the faces 0.5 .. 4.5 have b = 2, 1,
// 0, -1, -2 (means of the points 0 .. 5), B = -b: each face carries |b| rho
// from its upwind side, and nothing leaves at either end, where the drift
// points inward. The derivative weights are -1/h on the upwind side, 0 on
// the other, -1/2h each where B = 0: with x = 1 and p = (1, 2, 3, 4) the
// faces 1.5, 2.5 and 3.5 give G = 1 each, the ends 0.
TEST(ChangCooperSchemeHand, NoDiffusionGivesUpwinding) {
  ModelParams params = unitGridParams(1);
  params.sigma = 0.0;
  const auto process = params.process();
  const UniformGrid grid(params.grid());
  ChangCooperScheme scheme(*process, grid, params.changCooper());
  const double u = 2.5;
  scheme.refresh(0.0, &u);
  EXPECT_EQ(std::vector<double>(scheme.alpha().begin(), scheme.alpha().end()),
            (std::vector<double>{0, 0, 0, 1, 2}));
  EXPECT_EQ(std::vector<double>(scheme.beta().begin(), scheme.beta().end()),
            (std::vector<double>{2, 1, 0, 0, 0}));
  const std::vector<double> ones(4, 1.0), p = {1, 2, 3, 4};
  EXPECT_EQ(scheme.boundaryOutflow(ones.data()), 0.0);
  double dJdu = 0.0;
  scheme.addControlDerivative(1.0, ones.data(), p.data(), &dJdu);
  EXPECT_EQ(dJdu, 3.0);
}

// A process whose diffusion is negative somewhere is no diffusion: the
// scheme refuses to build fluxes from it.
class NegativeDiffusion final : public Process {
 public:
  double uncontrolledDrift(double, double) const override { return 0.0; }
  double controlDrift(double, double) const override { return 1.0; }
  double diffusion(double x, double) const override { return x - 2.0; }
  double initialDensity(double) const override { return 1.0; }
  double initialSample(double z) const override { return z; }
  double desiredDensity(double, double) const override { return 1.0; }
};

TEST(ChangCooperSchemeHand, NegativeDiffusionIsRefused) {
  const NegativeDiffusion process;
  const UniformGrid grid({0.0, 5.0, 4});
  ChangCooperScheme scheme(process, grid, {1, defaultVectorPath()});
  const double u = 0.0;
  EXPECT_THROW(scheme.refresh(0.0, &u), std::domain_error);
}

// The gradient density approximates int (db/du) rho dp/dx at second order
// in h: with rho normal (mean 2, sd 0.2, the target at t = 2.5), p = x^2 and
// db/du = 1 it is 2 E[x] = 4; the error falls by 2^1.8 or more from 199 to
// 399 points and stays below 3 h^2 (measured: 2.6 h^2, the face weights at
// the Peclet numbers of u = 1.5).
TEST(ChangCooperSchemeHand, GradientDensityFallsToTheIntegralAtSecondOrder) {
  double previous = 0.0;
  for (const int points : {199, 399}) {
    ModelParams params = exampleParams(1, points, 1);
    params.schemeNo = 2;
    auto model = params.build();
    std::vector<double> rho(points), p(points);
    model->desiredState(2.5, rho.data());
    for (int i = 0; i < points; ++i) {
      p[i] = model->grid().point(i) * model->grid().point(i);
    }
    const double u = 1.5;
    model->scheme().refresh(0.0, &u);
    double out = 0.0;
    model->gradientDensity(0.0, rho.data(), p.data(), &u, &out);
    const double error = std::fabs(out - 4.0);
    const double h = 10.0 / (points + 1);
    EXPECT_LT(error, 3.0 * h * h) << points;
    if (previous > 0) {
      EXPECT_GT(std::log2(previous / error), 1.8) << previous << " -> " << error;
    }
    previous = error;
  }
}

TEST(ChangCooperSchemeHand, RefusesGridsAndControlsItCannotServe) {
  const OrnsteinUhlenbeckProcess process(1.0, 0.8);
  const UniformGrid onePoint({0.0, 1.0, 1});
  const UniformGrid fivePoints({0.0, 1.0, 5});
  EXPECT_THROW(ChangCooperScheme scheme(process, onePoint, {1}), std::invalid_argument);
  EXPECT_THROW(ChangCooperScheme scheme(process, fivePoints, {3}), std::invalid_argument);
}

}  // namespace
