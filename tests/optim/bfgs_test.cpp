// The active-set BFGS method: its first Newton steps worked out by hand on a
// problem whose gradient is known exactly, its messages, its versions of the
// line searches and of the numerical gradient.
//
// The hand-worked problem: ScalingModel with alpha = 0 (no state cost) and
// lambda = 1, controlDim = stateDim = 4, one interval. The horizon cost is
// J(u) = 1/2 ||u||^2 in the grid's L2 inner product and its gradient density
// is exactly g = u. From a feasible start the Newton matrix of the first
// iteration is [I 0; 0 0] and the right-hand side (-g, -0): conjugate
// gradients return du = -g after one exact step.

#include "optim/bfgs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/horizonproblem.h"
#include "optim/projectedgradient.h"
#include "support/recordingsink.h"

namespace {

constexpr int n = 4;
constexpr double Ts = 0.5, dt = 0.1, h = 0.25;
constexpr double lb = -1.0, ub = 0.5;

class BFGSIteration : public ::testing::Test {
 protected:
  BFGSIteration()
      : model(n, n, 0.0, 1.0, h, lb, ub),
        euler(&model, dt),
        cg({1000, 1e-12}),
        problem(model, euler, {.horizon = 1, .mpcStepsize = Ts}) {}

  // One calc from u0 with the given iteration limit; returns the output and
  // keeps the summary.
  std::string run(std::vector<double>& u, int maxSteps, double alpha = 0.0, double lambda = 1.0) {
    model.alpha = alpha;
    model.lambda = lambda;
    BFGS bfgs(problem, cg, {1e-5, maxSteps, false}, fpmpctest::stdoutSink());
    std::vector<double> x = state, costs(2), adjoint(n), desired(n);
    ::testing::internal::CaptureStdout();
    summary = bfgs.calc(x.data(), u.data(), costs.data(), costs.data() + 1, 0.0, 1, 0,
                        adjoint.data(), desired.data());
    const std::string output = ::testing::internal::GetCapturedStdout();
    activeUpper.assign(bfgs.getActiveUpper(), bfgs.getActiveUpper() + n);
    activeLower.assign(bfgs.getActiveLower(), bfgs.getActiveLower() + n);
    multiplier.assign(bfgs.getMultiplier(), bfgs.getMultiplier() + n);
    return output;
  }

  ScalingModel model;
  RecordingEuler euler;
  CGMethod cg;
  HorizonProblem problem;
  const std::vector<double> state{1.0, 0.8, 0.6, 0.4};
  std::vector<int> activeUpper, activeLower;
  std::vector<double> multiplier;
  OptimizerSummary summary;
};

// With a state cost the gradient is not u any more; the first step is still
// -g, scaled to length 1 when ||g|| > 1 (the stronger state weight). That
// longer step crosses ub = 0.5 for three entries: they are projected onto
// it and take the multiplier estimate max(-g, 0) from the gradient at the
// new iterate, positive (upper-active in the next iteration) where that
// gradient pushes them further out.
TEST_F(BFGSIteration, FeasibleStartStepsAlongMinusGradient) {
  const std::vector<double> u0{0.02, -0.04, 0.03, 0.024};
  for (const double alpha : {2.0, 200.0}) {
    std::vector<double> g(n);
    model.alpha = alpha;
    std::vector<double> u = u0;
    problem.start(0.0, state.data());
    problem.gradient(u.data(), g.data());
    const double normG = model.normU(g.data(), 1, Ts);
    ASSERT_EQ(normG > 1.0, alpha > 10.0) << normG;
    const double sigma = 1.0 / normG < 1.0 ? 1.0 / normG : 1.0;
    run(u, 1, alpha);
    std::vector<double> gNew(n);
    problem.start(0.0, state.data());
    problem.gradient(u.data(), gNew.data());
    int projected = 0;
    for (int e = 0; e < n; ++e) {
      const double step = sigma * -g[e] + u0[e];
      EXPECT_EQ(activeUpper[e] + activeLower[e], 0);
      if (step > ub) {
        ++projected;
        EXPECT_EQ(u[e], ub) << "alpha " << alpha << " entry " << e;
        EXPECT_EQ(multiplier[e], -gNew[e] > 0.0 ? -gNew[e] : 0.0);
      } else {
        EXPECT_EQ(u[e], step) << "alpha " << alpha << " entry " << e;
        EXPECT_EQ(multiplier[e], 0.0);
      }
    }
    EXPECT_EQ(projected, alpha > 10.0 ? 3 : 0);
  }
}

// Control weight 2, so g = 2u. Entry 2 starts above ub = 0.5: upper-active,
// the Newton step puts it on the bound (||du|| < 1, so sigma = 1) and its
// multiplier becomes dlambda = -g_2 - du_2 = -1.2 + 0.1; the inactive entries
// step to u - 2u = -u. In the second iteration lambda + (u - ub) = -1.1 < 0
// and lambda + (u - lb) = 0.4 > 0: the entry is inactive, the residual
// g + lambda = 0.1 is not zero, and the multiplier has to be reset to 0.
TEST_F(BFGSIteration, EntryAboveUpperBoundLandsOnItThenItsMultiplierIsReset) {
  const std::vector<double> u0{0.1, -0.2, 0.6, 0.3};
  std::vector<double> u = u0;
  run(u, 1, 0.0, 2.0);
  EXPECT_EQ(activeUpper, (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(activeLower, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_NEAR(u[2], ub, 1e-9);
  EXPECT_NEAR(multiplier[2], -1.1, 1e-9);
  for (const int e : {0, 1, 3}) {
    EXPECT_NEAR(u[e], -u0[e], 1e-9) << "entry " << e;
    EXPECT_EQ(multiplier[e], 0.0) << "entry " << e;
  }

  u = u0;
  const std::string output = run(u, 2, 0.0, 2.0);
  EXPECT_NE(output.find("step = 1, resnewton: "), std::string::npos) << output;
  EXPECT_EQ(activeUpper, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(activeLower, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(multiplier, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST_F(BFGSIteration, EntryBelowLowerBoundIsLowerActive) {
  std::vector<double> u{0.1, -1.2, 0.2, 0.3};
  run(u, 1);
  EXPECT_EQ(activeUpper, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(activeLower, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_NEAR(u[1], lb, 1e-9);
}

// The projection of the iterate. J = 1/2 ||u||^2 (no state cost, lambda = 1,
// g = u) on a box that excludes 0: the first step -g from a feasible start
// has sigma = 1 (||g|| < 1) and would end at u = 0, outside. The iterate is
// projected onto the nearer bound, which is the minimiser; the entries that
// landed there become active through their multiplier estimate -g, and the
// second iteration finds a zero residual. Without the estimate every entry
// would stay inactive on the bound, each step would be projected away, and
// the update with s = 0 would fill H with NaN.
struct ProjectionCase {
  const char* name;
  double lb, ub;
  std::vector<double> u0;
  double solution;
};

void PrintTo(const ProjectionCase& c, std::ostream* os) { *os << c.name; }

class BFGSProjection : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(BFGSProjection, IterateStaysInTheBoxAndConverges) {
  const ProjectionCase& c = GetParam();
  ScalingModel model(n, n, 0.0, 1.0, h, c.lb, c.ub);
  RecordingEuler euler(&model, dt);
  CGMethod cg({1000, 1e-12});
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = Ts});
  const std::vector<double> x{1.0, 0.8, 0.6, 0.4};
  for (const int maxSteps : {1, 2, 10}) {
    BFGS bfgs(problem, cg, {1e-10, maxSteps, false}, fpmpctest::stdoutSink());
    std::vector<double> xOut = x, u = c.u0, costs(2), adjoint(n), desired(n);
    ::testing::internal::CaptureStdout();
    const OptimizerSummary summary =
        bfgs.calc(xOut.data(), u.data(), costs.data(), costs.data() + 1, 0.0, 1, 0, adjoint.data(),
                  desired.data());
    const std::string output = ::testing::internal::GetCapturedStdout();
    for (int e = 0; e < n; ++e) {
      EXPECT_EQ(u[e], c.solution) << maxSteps << " iterations, entry " << e;
    }
    EXPECT_EQ(c.solution == c.lb ? summary.atLowerBound : summary.atUpperBound, n);
    EXPECT_EQ(c.solution == c.lb ? summary.atUpperBound : summary.atLowerBound, 0);
    if (maxSteps > 1) {
      EXPECT_NE(output.find("BFGS::calc: gradient = 0. Aborting.\nSteps needed: 1\n"),
                std::string::npos)
          << output;
      EXPECT_EQ(summary.outcome, OptimizerOutcome::Converged);
      EXPECT_EQ(summary.iterations, 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, BFGSProjection,
    ::testing::Values(ProjectionCase{"Lower", 0.2, 1.0, {0.3, 0.5, 0.7, 0.9}, 0.2},
                      ProjectionCase{"Upper", -1.0, -0.2, {-0.3, -0.5, -0.7, -0.9}, -0.2}),
    [](const auto& info) { return std::string(info.param.name); });

std::string line(const std::string& text, double value) {
  std::ostringstream os;
  os << text << value << '\n';
  return os.str();
}

struct MessageCase {
  const char* name;
  std::vector<double> u0;
  int maxSteps;
  bool changesU;
  OptimizerOutcome outcome;
  int iterations;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class BFGSMessages : public BFGSIteration, public ::testing::WithParamInterface<MessageCase> {};

// The residual of the first iteration is ||F|| = ||g|| + 0 = ||u0||. From
// ||u0|| < 1 the first step is the full -g, so u1 = 0 and the second
// iteration finds a zero residual.
TEST_P(BFGSMessages, SequenceOfLines) {
  const MessageCase& c = GetParam();
  std::vector<double> u = c.u0;
  const std::string output = run(u, c.maxSteps);
  const double res = model.normU(c.u0.data(), 1, Ts);
  std::string expected;
  if (res == 0.0) {
    expected = "BFGS::calc: gradient = 0. Aborting.\nSteps needed: 0\n";
  } else if (c.maxSteps == 1) {
    expected =
        "Newton may not converge!!\n" + line("Residuum:", res) + line("step = 0, resnewton: ", res);
  } else if (c.maxSteps > 1) {
    expected = line("step = 0, resnewton: ", res) +
               "BFGS::calc: gradient = 0. Aborting.\nSteps needed: 1\n";
  }
  EXPECT_EQ(output, expected);
  EXPECT_EQ(u != c.u0, c.changesU);

  // The summary: one gradient per iteration after the first, one Newton
  // system solved by one CG iteration (H = I, no active entry), the
  // residual of the last iteration.
  EXPECT_EQ(summary.outcome, c.outcome);
  EXPECT_EQ(summary.iterations, c.iterations);
  EXPECT_EQ(summary.gradientEvaluations, c.iterations + 1);
  EXPECT_EQ(summary.costEvaluations, 0);
  EXPECT_EQ(summary.linearSolves, c.iterations);
  EXPECT_EQ(summary.cgIterations, c.iterations);
  EXPECT_EQ(summary.cgMostIterations, c.iterations > 0 ? 1 : 0);
  EXPECT_EQ(summary.cgLimitHits, 0);
  if (c.maxSteps == 1) {
    EXPECT_EQ(summary.finalResidual, res);
  } else if (c.maxSteps > 1) {
    EXPECT_LT(summary.finalResidual, 1e-5);
  }
  // J = 1/2 ||u||^2 at the final iterate.
  EXPECT_DOUBLE_EQ(summary.finalCost,
                   0.5 * model.normU(u.data(), 1, Ts) * model.normU(u.data(), 1, Ts));
}

const std::vector<double> start{0.1, -0.2, 0.15, 0.3};

INSTANTIATE_TEST_SUITE_P(
    Limits, BFGSMessages,
    ::testing::Values(
        MessageCase{"NoIterationNoMessage", start, 0, false, OptimizerOutcome::IterationLimit, 0},
        MessageCase{"LimitReachedWithoutStepsNeeded", start, 1, true,
                    OptimizerOutcome::IterationLimit, 1},
        MessageCase{"ZeroResidualAfterOneStep", start, 5, true, OptimizerOutcome::Converged, 1},
        MessageCase{
            "ZeroGradientAtStart", {0.0, 0.0, 0.0, 0.0}, 5, false, OptimizerOutcome::Converged, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first horizon problem of example 1 (399 grid points, distributed
// control, 625 explicit Euler steps per interval, the default solvers) from
// its initial density and u = 0. With one interval the cost of the horizon
// is the stage cost that calc reports, state part plus control part; the
// limit of 0 iterations reports it for u = 0.
TEST(BFGSExample1, LowersTheHorizonCostFromZeroControl) {
  const auto modelOwned = exampleParams(1, 399, 399).build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler euler(&model, {0.0008});
  CGMethod cg;
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.5});
  const int n = model.getStateDimension();
  ASSERT_EQ(n, 399);
  std::vector<double> x0(n);
  model.initialState(x0.data());

  double offDiagonal = 0.0;
  auto cost = [&](int maxSteps, std::vector<double>& u) {
    BFGS bfgs(problem, cg, {.maxSteps = maxSteps});
    std::vector<double> x = x0, stateCost(1), controlCost(1), adjoint(n), desired(n);
    bfgs.calc(x.data(), u.data(), stateCost.data(), controlCost.data(), 0.0, 1, 0, adjoint.data(),
              desired.data());
    offDiagonal = bfgs.getHessianApprox()(0, 1);
    return stateCost[0] + controlCost[0];
  };
  std::vector<double> u(n, 0.0);
  const double J0 = cost(0, u);
  ASSERT_EQ(u, std::vector<double>(n, 0.0));
  for (const int steps : {1, 4, 12}) {
    std::fill(u.begin(), u.end(), 0.0);
    EXPECT_LT(cost(steps, u), J0) << steps << " iterations";
  }
  EXPECT_NE(offDiagonal, 0.0);  // no longer the identity
}

// Solves every Newton system of a BFGS run twice: through the operator the
// method passes, and through the dense matrix M = [H D; D 0] of order 2n
// built entry by entry from the method's H and active sets, with the dense
// mode of the solver (band-column count 0). The run continues with the
// dense solution.
class DenseReferenceSolver : public LesSolver {
 public:
  DenseReferenceSolver() = default;
  LinearSolveSummary calc(const double*, const double*, double*, int, int) override { return {}; }
  LinearSolveSummary solve(const LinearOperator& op, const double* b, double* x) override {
    const int n = bfgs->getHorizonControlDim();
    const int m = 2 * n;
    const SymmetricMatrix& H = bfgs->getHessianApprox();
    std::vector<double> M(static_cast<std::size_t>(m) * m, 0.0);
    int active = 0;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        M[r * m + c] = H(r, c);
      }
      const double chi = bfgs->getActiveUpper()[r] + bfgs->getActiveLower()[r];
      M[r * m + n + r] = chi;
      M[(n + r) * m + r] = chi;
      active += chi == 1.0;
    }
    mixedSystems += active > 0 && active < n;
    std::vector<double> viaOperator(m);
    cg.solve(op, b, viaOperator.data());
    const LinearSolveSummary dense = cg.calc(M.data(), b, x, m, 0);
    for (int i = 0; i < m; ++i) {
      mismatches += viaOperator[i] != x[i];
    }
    ++systems;
    return dense;
  }

  const BFGS* bfgs = nullptr;
  int systems = 0;
  int mixedSystems = 0;
  int mismatches = 0;

 private:
  CGMethod cg;
};

// Example 1 with tight bounds, which the unprojected iterates overshoot, so
// that the Newton systems mix active and inactive entries.
TEST(BFGSExample1, OperatorAndDenseNewtonSystemsGiveIdenticalSolutions) {
  ModelParams params = exampleParams(1, 399, 399);
  params.controlLb = -0.02;
  params.controlUb = 0.02;
  const auto modelOwned = params.build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler euler(&model, {0.0008});
  DenseReferenceSolver solver;
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.5});
  BFGS bfgs(problem, solver, {.maxSteps = 6});
  solver.bfgs = &bfgs;
  const int n = model.getStateDimension();
  std::vector<double> x(n), u(n, 0.0), stateCost(1), controlCost(1), adjoint(n), desired(n);
  model.initialState(x.data());
  bfgs.calc(x.data(), u.data(), stateCost.data(), controlCost.data(), 0.0, 1, 0, adjoint.data(),
            desired.data());
  EXPECT_EQ(solver.systems, 6);
  EXPECT_GT(solver.mixedSystems, 0);
  EXPECT_EQ(solver.mismatches, 0);
}

// Example 2 on 299 grid points (the unprojected iteration leaves the box
// from this grid on and ends in NaN at the third closed-loop step): three
// closed-loop steps with the projected-gradient pre-optimizer, each main
// optimization converging, every cost finite.
TEST(BFGSExample2, ConvergesAtEveryClosedLoopStep) {
  // Example 2's set: lambda 0.1, dt 0.00024752, Ts 0.25, pre-optimizer limit 20.
  ModelParams params = exampleParams(2, 299, 299);
  params.lambda = 0.1;
  const auto modelOwned = params.build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler euler(&model, {0.00024752});
  CGMethod cg;
  const double Ts = 0.25;
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = Ts});
  fpmpctest::RecordingSink sink;
  BFGS bfgs(problem, cg, BFGS::Settings{}, sink);
  ProjectedGradient pre(problem, {.maxSteps = 20});
  const int n = params.stateDim;
  std::vector<double> x(n), u(n, -0.5), scratch(n), stateCost(1), controlCost(1), adjoint(n),
      desired(n);
  model.initialState(x.data());
  for (int step = 0; step < 3; ++step) {
    const double t = step * Ts;
    scratch = x;
    pre.calc(scratch.data(), u.data(), stateCost.data(), controlCost.data(), t, 1, 0,
             adjoint.data(), desired.data());
    sink.events.clear();
    bfgs.calc(x.data(), u.data(), stateCost.data(), controlCost.data(), t, 1, 0, adjoint.data(),
              desired.data());
    EXPECT_EQ(sink.count("stopped"), 1) << "step " << step;
    EXPECT_TRUE(std::isfinite(stateCost[0]) && std::isfinite(controlCost[0])) << "step " << step;
    for (const double v : u) {
      ASSERT_TRUE(v >= params.controlLb && v <= params.controlUb) << "step " << step;
    }
  }
}

}  // namespace
