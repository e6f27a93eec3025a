// The summaries the optimizers return: the outcome names, the stop at the
// first value that is not finite, and the counts of a real horizon problem
// against the lines the methods print for it.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "les/cgmethod.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/optimizersummary.h"
#include "optim/projectedgradient.h"
#include "support/recordingsink.h"

namespace {

TEST(OptimizerSummary, OutcomeNamesForTables) {
  EXPECT_STREQ(outcomeName(OptimizerOutcome::Converged), "converged");
  EXPECT_STREQ(outcomeName(OptimizerOutcome::IterationLimit), "iteration_limit");
  EXPECT_STREQ(outcomeName(OptimizerOutcome::LineSearchExhausted), "line_search_exhausted");
  EXPECT_STREQ(outcomeName(OptimizerOutcome::GradientZero), "gradient_zero");
  EXPECT_STREQ(outcomeName(OptimizerOutcome::NonFinite), "non_finite");
}

// J = 1/2 ||u||^2 (g = u) whose gradient density turns into NaN wherever a
// control value falls below 0.2: from u = 0.3 the first step of either
// method (the full -g) lands on 0.
class CliffModel : public ScalingModel {
 public:
  CliffModel() : ScalingModel(4, 4, 0.0, 1.0, 0.25, -1.0, 1.0) {}
  void gradientDensity(double t, const double* x, const double* p, const double* u,
                       double* out) override {
    ScalingModel::gradientDensity(t, x, p, u, out);
    for (int i = 0; i < stateDim; ++i) {
      if (u[i] < 0.2) out[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
};

struct NonFiniteCase {
  const char* name;
  bool bfgs;
  bool nanState;  // the initial state holds a NaN: the first gradient is NaN
  int iterations;
  int linearSolves;
  const char* output;
};

void PrintTo(const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class NonFiniteTest : public ::testing::TestWithParam<NonFiniteCase> {};

// Without the stop the methods would go on to their limit of 50 iterations
// on NaN, BFGS solving a Newton system of NaN in each.
TEST_P(NonFiniteTest, StopsAtOnce) {
  const NonFiniteCase& c = GetParam();
  CliffModel model;
  RecordingEuler euler(&model, 0.01);
  CGMethod cg({1000, 1e-12});
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.1});
  std::unique_ptr<Optimizer> optimizer;
  if (c.bfgs) {
    optimizer = std::make_unique<BFGS>(problem, cg, BFGS::Settings{1e-9, 50, false},
                                       fpmpctest::stdoutSink());
  } else {
    optimizer = std::make_unique<ProjectedGradient>(
        problem, ProjectedGradient::Settings{1e-9, 50, false}, fpmpctest::stdoutSink());
  }
  std::vector<double> x{1.0, 0.8, 0.6, 0.4}, u(4, 0.3), costs(2), adjoint(4), desired(4);
  if (c.nanState) x[2] = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStdout();
  const OptimizerSummary s = optimizer->calc(x.data(), u.data(), costs.data(), costs.data() + 1,
                                             0.0, 1, 0, adjoint.data(), desired.data());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
  EXPECT_EQ(s.outcome, OptimizerOutcome::NonFinite);
  EXPECT_EQ(s.iterations, c.iterations);
  EXPECT_EQ(s.gradientEvaluations, c.iterations + 1);
  EXPECT_EQ(s.linearSolves, c.linearSolves);
  if (c.nanState) {
    EXPECT_TRUE(std::isnan(s.finalResidual));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, NonFiniteTest,
    ::testing::Values(NonFiniteCase{"BfgsFirstGradient", true, true, 0, 0, ""},
                      NonFiniteCase{"BfgsAfterFirstStep", true, false, 1, 1, ""},
                      NonFiniteCase{"ProjectedGradientFirstGradient", false, true, 0, 0, ""},
                      NonFiniteCase{"ProjectedGradientAfterFirstStep", false, false, 1, 0,
                                    "step = 0, normGradient: nan\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Example 1 on 49 grid points: the pre-optimizer ends at its limit of 20
// iterations with one gradient per iteration and one for the start; BFGS
// converges, and its counts are those of the lines it prints.
int countLines(const std::string& text, const std::string& start) {
  int count = 0;
  for (std::size_t pos = text.find(start); pos != std::string::npos;
       pos = text.find(start, pos + 1)) {
    count += pos == 0 || text[pos - 1] == '\n' ? 1 : 0;
  }
  return count;
}

TEST(OptimizerSummary, CountsOfExample1MatchThePrintedLines) {
  // Example 1's set on 49 points: dt 0.0008, Ts 0.5, pre-optimizer limit 20.
  const auto modelOwned = exampleParams(1, 49, 49).build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler euler(&model, {0.0008});
  CGMethod cg({}, CGMethod::Preconditioner::None, fpmpctest::stdoutSink());
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.5});
  ProjectedGradient pre(problem, {.maxSteps = 20}, fpmpctest::stdoutSink());
  BFGS bfgs(problem, cg, BFGS::Settings{}, fpmpctest::stdoutSink());
  const int n = 49;
  std::vector<double> x(n), scratch(n), u(n, 0.0), stateCost(1), controlCost(1), adjoint(n),
      desired(n);
  model.initialState(x.data());
  scratch = x;

  ::testing::internal::CaptureStdout();
  const OptimizerSummary p =
      pre.calc(scratch.data(), u.data(), stateCost.data(), controlCost.data(), 0.0, 1, 0,
               adjoint.data(), desired.data());
  const std::string preOutput = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.outcome, OptimizerOutcome::IterationLimit);
  EXPECT_EQ(p.iterations, 20);
  EXPECT_EQ(p.gradientEvaluations, 21);
  EXPECT_EQ(countLines(preOutput, "May not converge!!"), 1);
  EXPECT_EQ(p.finalCost, stateCost[0] + controlCost[0]);

  ::testing::internal::CaptureStdout();
  const OptimizerSummary b = bfgs.calc(x.data(), u.data(), stateCost.data(), controlCost.data(),
                                       0.0, 1, 0, adjoint.data(), desired.data());
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(b.outcome, OptimizerOutcome::Converged);
  EXPECT_EQ(countLines(output, "BFGS::calc: gradient = 0. Aborting."), 1);
  EXPECT_GT(b.iterations, 5);
  EXPECT_EQ(b.iterations, countLines(output, "step = "));
  // One evaluation per iteration: the first gradient is the one the
  // pre-optimizer ended with, at the same control and start.
  EXPECT_EQ(b.gradientEvaluations, b.iterations);
  EXPECT_EQ(b.linearSolves, b.iterations);
  EXPECT_GE(b.cgIterations, b.iterations);
  EXPECT_LE(b.cgMostIterations, 1000);
  EXPECT_EQ(b.cgLimitHits, countLines(output, "Error CG!"));
  EXPECT_LT(b.finalResidual, BFGS::Settings{}.optimizerTol);
  EXPECT_EQ(b.finalCost, stateCost[0] + controlCost[0]);
  EXPECT_GE(b.wallSeconds, 0.0);
  EXPECT_GE(b.processorSeconds, 0.0);
}

}  // namespace
