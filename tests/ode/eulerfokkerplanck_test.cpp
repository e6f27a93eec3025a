#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "les/bandedlusolver.h"
#include "les/cgmethod.h"
#include "les/directlessolver.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"

namespace {

// Example 1 (Ornstein-Uhlenbeck, mu = 1, sigma = 0.8 on [-5, 5]) on a
// coarse grid.
std::unique_ptr<FokkerPlanck1D> exampleOne(int stateDim, int controlDim, bool useDxp) {
  return ModelParams{1,    -5.0,     10.0,  1.0,    0.8, 0.001, 1.0, -10.0,
                     10.0, stateDim, false, useDxp, 1,   0.0,   0.5, controlDim}
      .build();
}

double maxAbsDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    m = std::max(m, std::abs(a[i] - b[i]));
  }
  return m;
}

TEST(EulerFokkerPlanck, ImplicitAndExplicitEulerAgreeToFirstOrder) {
  // Both are first-order approximations of the same ODE solution, with
  // errors of opposite sign in the leading term: their difference halves
  // with the step.
  const int n = 39;
  auto model = exampleOne(n, 1, true);
  CGMethod solver({1000, 1e-26});
  std::vector<double> x0(n);
  model->initialState(x0.data());
  const double u[1] = {2.0};
  std::vector<double> differences;
  for (double dt : {0.0008, 0.0004, 0.0002}) {
    ExplEuler expl(model.get(), {dt});
    ImplEuler impl(model.get(), &solver, {dt});
    std::vector<double> xe = x0;
    std::vector<double> xi = x0;
    expl.calc(0.0, 0.2, xe.data(), u, nullptr);
    impl.calc(0.0, 0.2, xi.data(), u, nullptr);
    differences.push_back(maxAbsDiff(xe, xi));
  }
  EXPECT_LT(differences[0], 0.05);
  for (int k = 0; k + 1 < 3; ++k) {
    const double ratio = differences[k] / differences[k + 1];
    EXPECT_GT(ratio, 1.8) << "refinement " << k;
    EXPECT_LT(ratio, 2.2) << "refinement " << k;
  }
}

TEST(EulerFokkerPlanck, BothIntegratorsConserveMass) {
  // Every column of A(u) away from the ends sums to zero (conservative flux
  // form); the density is negligible near the ends, so sum_i x_i stays.
  const int n = 40;
  auto model = exampleOne(n, 1, true);
  CGMethod solver({1000, 1e-26}, CGMethod::Preconditioner::Jacobi);
  ExplEuler expl(model.get(), {0.0005});
  ImplEuler impl(model.get(), &solver, {0.0005});
  std::vector<double> x0(n);
  model->initialState(x0.data());
  double mass0 = 0.0;
  for (double v : x0) {
    mass0 += v;
  }
  const double u[1] = {1.0};
  for (OdeSolver* integrator : {static_cast<OdeSolver*>(&expl), static_cast<OdeSolver*>(&impl)}) {
    std::vector<double> x = x0;
    integrator->calc(0.0, 0.5, x.data(), u, nullptr);
    double mass = 0.0;
    for (double v : x) {
      mass += v;
    }
    // Rounding and the solver tolerance over 1000 steps; a flux leaving at
    // the ends (u = -3 instead) would show as 6e-8 relative.
    EXPECT_NEAR(mass, mass0, 1e-10 * mass0);
    EXPECT_GT(maxAbsDiff(x, x0), 0.1) << "the density must have moved";
  }
}

// A direct solver that counts what implicit Euler asks of the banded LU it
// wraps.
class CountingLU : public DirectLesSolver {
 public:
  void factor(const double* A, int n, int nCols) override {
    ++factorisations;
    lu.factor(A, n, nCols);
  }
  void solveFactored(const double* b, double* x, bool transposed) override {
    ++(transposed ? transposedSolves : solves);
    lu.solveFactored(b, x, transposed);
  }
  LinearSolveSummary solve(const LinearOperator& A, const double* b, double* x) override {
    return lu.solve(A, b, x);
  }

  int factorisations = 0;
  int solves = 0;
  int transposedSolves = 0;

 private:
  BandedLUSolver lu;
};

TEST(EulerFokkerPlanck, BandedLUMatchesCGWhereCGConvergesAndFactorsOncePerInterval) {
  const int n = 39;
  auto model = exampleOne(n, n, true);
  std::vector<double> x0(n);
  model->initialState(x0.data());
  std::vector<double> u(n);
  for (int j = 0; j < n; ++j) {
    u[j] = 2.0 * std::sin(0.3 * j);
  }
  const double dt = 0.0008;
  const double T = 0.5;
  CGMethod cg({1000, 1e-26});
  CountingLU lu;
  ImplEuler withCG(model.get(), &cg, {dt});
  ImplEuler withLU(model.get(), &lu, {dt});
  const int steps = withLU.stepCount(T);
  std::vector<double> xCG = x0, xLU = x0;
  std::vector<double> trajCG(steps * n), trajLU(steps * n);
  withCG.calc(0.0, T, xCG.data(), u.data(), trajCG.data());
  withLU.calc(0.0, T, xLU.data(), u.data(), trajLU.data());
  // CG stops at a squared residual of 1e-26 in every step.
  EXPECT_LT(maxAbsDiff(xCG, xLU), 1e-11);
  EXPECT_EQ(lu.factorisations, 1);
  EXPECT_EQ(lu.solves, steps);

  std::vector<double> pCG(n), pLU(n), gCG(n), gLU(n);
  model->adjointSource(T, xCG.data(), pCG.data());
  pLU = pCG;
  withCG.calcAdjointAndGradient(T, T, pCG.data(), u.data(), trajCG.data(), gCG.data());
  withLU.calcAdjointAndGradient(T, T, pLU.data(), u.data(), trajLU.data(), gLU.data());
  EXPECT_LT(maxAbsDiff(pCG, pLU), 1e-11);
  EXPECT_LT(maxAbsDiff(gCG, gLU), 1e-9 * (1.0 + *std::max_element(gCG.begin(), gCG.end())));
  EXPECT_EQ(lu.factorisations, 2);
  EXPECT_EQ(lu.transposedSolves, steps);
}

TEST(EulerFokkerPlanck, BandedLUStaysStableAtAnyStep) {
  // dt = 0.05 and 0.5 lie far beyond explicit Euler's limit (about 1e-3 on
  // this grid, since dt must shrink with h^2) and beyond where CG
  // converges: implicit Euler with the LU stays finite, keeps the mass and
  // moves the density toward the equilibrium u / mu = 2 of the controlled
  // process. Its mean after t = 1 is that of the exact process,
  // 2 (1 - e^-1) = 1.26, up to the first-order error of the steps; the
  // largest steps smear the density so far that a fraction 3e-8 of it
  // reaches the ends, where the zero boundary values absorb it.
  const int n = 199;
  auto model = exampleOne(n, 1, true);
  std::vector<double> x0(n);
  model->initialState(x0.data());
  const double u[1] = {2.0};
  BandedLUSolver lu;
  for (const double dt : {0.05, 0.5}) {
    ImplEuler impl(model.get(), &lu, {dt});
    std::vector<double> x = x0;
    impl.calc(0.0, 1.0, x.data(), u, nullptr);
    double mass = 0.0, mass0 = 0.0, first = 0.0;
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(x[i])) << "dt " << dt << ", entry " << i;
      mass += x[i];
      mass0 += x0[i];
      first += model->grid().point(i) * x[i];
    }
    EXPECT_NEAR(mass, mass0, 1e-7 * mass0) << "dt " << dt;
    EXPECT_NEAR(first / mass, 2.0 * (1.0 - std::exp(-1.0)), dt) << "dt " << dt;
  }
}

struct GradientCase {
  int controlDim;  // 1 or stateDim
  bool useDxp;
};

void PrintTo(const GradientCase& c, std::ostream* os) {
  *os << (c.controlDim == 1 ? "scalar control" : "distributed control") << ", useDxpInGradient "
      << c.useDxp;
}

class GradientCheckTest : public ::testing::TestWithParam<GradientCase> {};

// (For example 1 the two forms of the scalar gradient density agree up to
// the end weights, so one of them is checked.)
// Cost of one interval and its adjoint gradient, and the central finite
// differences of that cost, for one integrator. For a distributed control
// the adjoint gradient is the L2 density: component j of the Euclidean
// derivative carries the trapezoidal weight h w_j.
struct GradientComparison {
  double maxError = 0.0;
  double maxGradient = 0.0;
};

GradientComparison compare(FokkerPlanck1D& model, OdeSolver& integrator,
                           const std::vector<double>& x0, const std::vector<double>& u) {
  const int n = static_cast<int>(x0.size());
  const int m = static_cast<int>(u.size());
  const double t0 = 0.3;
  const double T = 0.1;
  auto cost = [&](const std::vector<double>& control) {
    std::vector<double> pair(2 * n);
    std::copy(x0.begin(), x0.end(), pair.begin());
    std::copy(x0.begin(), x0.end(), pair.begin() + n);
    integrator.calc(t0, T, pair.data() + n, control.data(), nullptr);
    return model.stageCosts(t0, T, pair.data(), control.data());
  };
  const int steps = integrator.stepCount(T);
  std::vector<double> x = x0;
  std::vector<double> traj(steps * n);
  integrator.calc(t0, T, x.data(), u.data(), traj.data());
  std::vector<double> p(n);
  model.adjointSource(t0 + T, x.data(), p.data());
  std::vector<double> grad(m);
  integrator.calcAdjointAndGradient(t0 + T, T, p.data(), u.data(), traj.data(), grad.data());

  const double h = 10.0 / (n + 1);
  const double du = 1e-6;
  GradientComparison result;
  for (int j = 0; j < m; ++j) {
    std::vector<double> up = u;
    std::vector<double> down = u;
    up[j] += du;
    down[j] -= du;
    double fd = (cost(up) - cost(down)) / (2 * du);
    if (m > 1) {
      fd /= h * ((j == 0 || j == m - 1) ? 0.5 : 1.0);
    }
    result.maxError = std::max(result.maxError, std::abs(grad[j] - fd));
    result.maxGradient = std::max(result.maxGradient, std::abs(fd));
  }
  return result;
}

TEST_P(GradientCheckTest, ImplicitAdjointGradientMatchesItsFiniteDifferencesAsWellAsExplicit) {
  // The model's gradient density is a consistent approximation of the
  // derivative, not the exact derivative of the discrete scheme (it uses a
  // second-order difference of p and leaves out the dependence of
  // maxAbsDrift on u), so neither integrator matches its finite differences
  // exactly; the implicit sweep must match as closely as the explicit one.
  const auto [controlDim, useDxp] = GetParam();
  const int n = 30;
  const int m = controlDim == 1 ? 1 : n;
  auto model = exampleOne(n, m, useDxp);
  std::vector<double> x0(n);
  model->initialState(x0.data());
  std::vector<double> u(m);
  for (int j = 0; j < m; ++j) {
    u[j] = 1.5 + 0.1 * std::sin(j);
  }
  CGMethod solver({1000, 1e-24});
  BandedLUSolver lu;
  ExplEuler expl(model.get(), {0.002});
  ImplEuler impl(model.get(), &solver, {0.002});
  ImplEuler direct(model.get(), &lu, {0.002});
  const GradientComparison e = compare(*model, expl, x0, u);
  const GradientComparison i = compare(*model, impl, x0, u);
  const GradientComparison d = compare(*model, direct, x0, u);
  RecordProperty("explicitMaxError", std::to_string(e.maxError));
  RecordProperty("implicitMaxError", std::to_string(i.maxError));
  EXPECT_LE(i.maxError, 1.1 * e.maxError);
  EXPECT_LT(i.maxError, 0.25 * i.maxGradient);
  EXPECT_LT(e.maxError, 0.25 * e.maxGradient);
  // The banded LU solves the same systems as CG, to rounding.
  EXPECT_NEAR(d.maxError, i.maxError, 1e-8 * i.maxGradient);
}

INSTANTIATE_TEST_SUITE_P(Controls, GradientCheckTest,
                         ::testing::Values(GradientCase{1, true}, GradientCase{0, true}),
                         [](const auto& info) {
                           return std::string(info.param.controlDim == 1 ? "scalar"
                                                                         : "distributed") +
                                  (info.param.useDxp ? "Dxp" : "Dxbx");
                         });

}  // namespace
