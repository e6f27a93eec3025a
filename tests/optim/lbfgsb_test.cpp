// L-BFGS-B on a bound-constrained quadratic whose solution is known, on
// trial points that blow up, and on the first horizon problem of example 1
// against the BFGS method.

#include "optim/lbfgsb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"

namespace {

// J(u) = 1/2 u^T H u - b^T u over one interval of three control values in
// [-1, 1], with the Euclidean inner product and a state that does not move.
// With H = [4 1 0; 1 3 1; 0 1 2] and b = H u* - g*, u* = (1, -0.3, -1) and
// g* = (-0.5, 0, 0.7), the conditions of a minimum hold at u*: the first
// entry at its upper bound with the gradient pushing up, the second free with
// a zero gradient, the third at its lower bound with the gradient pushing
// down. H is positive definite, so u* is the only solution.
//
// Below u_1 = -0.5 the cost is `cliff`: NaN with a NaN gradient, or an
// explicit Euler blow-up's 1e60; the minimum lies outside that region.
class QuadraticModel : public Model {
 public:
  explicit QuadraticModel(double cliff = 0.0, bool hasCliff = false)
      : Model({3, 3, -1.0, 1.0, false}), cliff(cliff), hasCliff(hasCliff) {}

  static constexpr double H[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
  static constexpr double b[3] = {4.2, -0.9, -3.0};
  static double cost(const double* u) {
    double J = 0.0;
    for (int r = 0; r < 3; ++r) {
      double hu = 0.0;
      for (int c = 0; c < 3; ++c) hu += H[r][c] * u[c];
      J += 0.5 * u[r] * hu - b[r] * u[r];
    }
    return J;
  }

  void desiredState(double, double* out) override {
    for (int i = 0; i < 3; ++i) out[i] = 0.0;
  }
  double stateCosts(double, double, const double*) override { return 0.0; }
  double controlCosts(double, const double* u) override {
    if (hasCliff && u[1] < -0.5) return cliff;
    return cost(u);
  }
  double stageCosts(double t, double dt, const double* x, const double* u) override {
    const double s = stateCosts(t, dt, x);
    return s + controlCosts(t, u);
  }
  bool controlCostGradient(double, const double* u, double* grad) override {
    for (int r = 0; r < 3; ++r) {
      grad[r] = -b[r];
      for (int c = 0; c < 3; ++c) grad[r] += H[r][c] * u[c];
      if (hasCliff && u[1] < -0.5 && std::isnan(cliff)) grad[r] = cliff;
    }
    return true;
  }
  void gradientDensity(double, const double*, const double*, const double*, double* out) override {
    for (int j = 0; j < 3; ++j) out[j] = 0.0;
  }
  double dotProductU(const double* u, const double* v, int, double) override {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  }
  double normU(const double* u, int n, double dt) override {
    return std::sqrt(dotProductU(u, u, n, dt));
  }
  void applyStateOperator(double, const double*, double* out, const double*, bool) override {
    for (int i = 0; i < 3; ++i) out[i] = 0.0;
  }
  void stateSource(double, const double*, double* out, bool) override {
    if (out != nullptr) {
      for (int i = 0; i < 3; ++i) out[i] = 0.0;
    }
  }
  void applyAdjointOperator(double, const double*, double* out, const double*, const double*,
                            bool) override {
    for (int i = 0; i < 3; ++i) out[i] = 0.0;
  }
  void adjointSource(double, const double*, double* out) override {
    for (int i = 0; i < 3; ++i) out[i] = 0.0;
  }
  int stepMatrixBandColumns() override { return 5; }
  void stepMatrix(double* A, double, const double*, bool) override {
    for (int i = 0; i < 15; ++i) A[i] = 0.0;
  }

 private:
  double cliff;
  bool hasCliff;
};

struct QuadraticRun {
  std::vector<double> u;
  OptimizerSummary summary;
};

QuadraticRun minimise(QuadraticModel& model, std::vector<double> u0, int maxSteps = 100) {
  RecordingEuler euler(&model, 0.05);
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.1});
  LBFGSB lbfgsb(problem, {1e-10, maxSteps, 20, 0.0});
  std::vector<double> x{1.0, 1.0, 1.0}, costs(2), adjoint(3), desired(3);
  const OptimizerSummary summary = lbfgsb.calc(x.data(), u0.data(), costs.data(), costs.data() + 1,
                                               0.0, 1, 0, adjoint.data(), desired.data());
  return {u0, summary};
}

TEST(LBFGSBQuadratic, FindsTheBoxConstrainedMinimum) {
  QuadraticModel model;
  const QuadraticRun r = minimise(model, {0.0, 0.0, 0.0});
  const std::vector<double> solution{1.0, -0.3, -1.0};
  for (int e = 0; e < 3; ++e) {
    EXPECT_NEAR(r.u[e], solution[e], 1e-9) << "entry " << e;
  }
  EXPECT_EQ(r.summary.outcome, OptimizerOutcome::Converged);
  EXPECT_LT(r.summary.finalResidual, 1e-10);
  EXPECT_EQ(r.summary.atUpperBound, 1);
  EXPECT_EQ(r.summary.atLowerBound, 1);
  EXPECT_NEAR(r.summary.finalCost, QuadraticModel::cost(solution.data()), 1e-14);
  EXPECT_LT(r.summary.gradientEvaluations, 30);
  EXPECT_EQ(r.summary.linearSolves, 0);
}

TEST(LBFGSBQuadratic, StartOutsideTheBoxIsProjected) {
  QuadraticModel model;
  const QuadraticRun r = minimise(model, {5.0, 2.0, -7.0});
  EXPECT_NEAR(r.u[1], -0.3, 1e-9);
  EXPECT_EQ(r.summary.outcome, OptimizerOutcome::Converged);
}

TEST(LBFGSBQuadratic, IterationLimitAndInitialMinimum) {
  QuadraticModel model;
  const QuadraticRun limited = minimise(model, {0.0, 0.0, 0.0}, 2);
  EXPECT_EQ(limited.summary.outcome, OptimizerOutcome::IterationLimit);
  EXPECT_EQ(limited.summary.iterations, 2);
  const QuadraticRun none = minimise(model, {0.0, 0.0, 0.0}, 0);
  EXPECT_EQ(none.summary.outcome, OptimizerOutcome::IterationLimit);
  EXPECT_EQ(none.summary.iterations, 0);
  EXPECT_EQ(none.u, (std::vector<double>{0.0, 0.0, 0.0}));
  const QuadraticRun atSolution = minimise(model, {1.0, -0.3, -1.0});
  EXPECT_EQ(atSolution.summary.outcome, OptimizerOutcome::Converged);
  EXPECT_EQ(atSolution.summary.iterations, 0);
  EXPECT_EQ(atSolution.summary.gradientEvaluations, 1);
}

// The first step goes from u = (0.9, 0.9, 0.9) to the Cauchy point P(u - g)
// (every variable is bounded, so the routine's first trial is the full
// step), whose second entry lies below the cliff at -0.5. The trial is
// rejected and the step cut; the method still ends at u*, with a finite cost.
class LBFGSBBlowUp : public ::testing::TestWithParam<double> {};

TEST_P(LBFGSBBlowUp, TrialIsRejectedNotTakenForConvergence) {
  QuadraticModel model(GetParam(), true);
  std::vector<double> g(3);
  const std::vector<double> u0{0.9, 0.9, 0.9};
  model.controlCostGradient(0.0, u0.data(), g.data());
  ASSERT_LT(u0[1] - g[1], -0.5);
  const QuadraticRun r = minimise(model, u0);
  EXPECT_EQ(r.summary.outcome, OptimizerOutcome::Converged);
  EXPECT_NEAR(r.u[0], 1.0, 1e-9);
  EXPECT_NEAR(r.u[1], -0.3, 1e-9);
  EXPECT_NEAR(r.u[2], -1.0, 1e-9);
  EXPECT_TRUE(std::isfinite(r.summary.finalCost));
}

INSTANTIATE_TEST_SUITE_P(Cliffs, LBFGSBBlowUp,
                         ::testing::Values(std::numeric_limits<double>::quiet_NaN(), 1e60),
                         [](const auto& info) {
                           return std::string(std::isnan(info.param) ? "NaN" : "Huge");
                         });

// Example 1's first horizon problem (399 points, distributed control, 625
// explicit Euler steps) from its initial density and u = 0: L-BFGS-B with the
// default settings stops when its projected gradient is below the tolerance
// of BFGS (1e-5), at the cost of the BFGS method up to 2e-6 of it, with at
// most 60% of its gradient evaluations and no linear solve.
TEST(LBFGSBExample1, FirstHorizonProblemCheaperThanBFGS) {
  for (const bool exact : {false, true}) {
    const auto modelOwned = exampleParams(1, 399, 399).build();
    FokkerPlanck1D& model = *modelOwned;
    ExplEuler euler(&model, {0.0008});
    CGMethod cg;
    HorizonProblem problem(model, euler,
                           {.horizon = 1, .mpcStepsize = 0.5, .exactGradient = exact});
    BFGS bfgs(problem, cg, BFGS::Settings{});
    LBFGSB lbfgsb(problem, LBFGSB::Settings{});
    const int n = model.getStateDimension();
    std::vector<double> x0(n);
    model.initialState(x0.data());
    auto run = [&](Optimizer& optimizer) {
      std::vector<double> x = x0, u(n, 0.0), sc(1), cc(1), adjoint(n), desired(n);
      const OptimizerSummary s = optimizer.calc(x.data(), u.data(), sc.data(), cc.data(), 0.0, 1, 0,
                                                adjoint.data(), desired.data());
      return s;
    };
    const OptimizerSummary reference = run(bfgs);
    const OptimizerSummary s = run(lbfgsb);
    ASSERT_EQ(reference.outcome, OptimizerOutcome::Converged);
    EXPECT_EQ(s.outcome, OptimizerOutcome::Converged) << "exact " << exact;
    EXPECT_LE(s.finalCost, reference.finalCost * (1 + 2e-6)) << "exact " << exact;
    EXPECT_LE(10 * s.gradientEvaluations, 6 * reference.gradientEvaluations) << "exact " << exact;
    EXPECT_EQ(s.linearSolves, 0);
    EXPECT_LT(s.finalResidual, LBFGSB::Settings{}.optimizerTol);
  }
}

}  // namespace
