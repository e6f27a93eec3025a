// What the optimizers report to a progress sink: every iteration with its
// number and residual, whatever a terminal shows of them.

#include <gtest/gtest.h>

#include <vector>

#include "fakes.h"
#include "les/cgmethod.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "support/recordingsink.h"

namespace {

using fpmpctest::RecordingSink;

constexpr int n = 4;
constexpr double Ts = 0.5, dt = 0.1, h = 0.25;

// J(u) = alpha/2 |x(Ts) - target|^2 + lambda/2 |u|^2 on the scaling model,
// from a state whose optimum needs several iterations of each method.
class ProgressTest : public testing::Test {
 protected:
  ProgressTest()
      : model(n, n, 1.0, 0.1, h, -1.0, 1.0),
        euler(&model, dt),
        problem(model, euler, {.horizon = 1, .mpcStepsize = Ts}) {}

  OptimizerSummary run(Optimizer& optimizer) {
    std::vector<double> x = state, u(n, 0.0), costs(2), adjoint(n), desired(n);
    return optimizer.calc(x.data(), u.data(), costs.data(), costs.data() + 1, 0.0, 1, 0,
                          adjoint.data(), desired.data());
  }

  // The iteration events of a method, numbered 0, 1, ... in order.
  void expectEveryIteration(OptimizerMethod method, int iterations) const {
    int next = 0;
    for (const RecordingSink::Event& e : sink.events) {
      if (e.kind == "iteration") {
        EXPECT_EQ(e.method, method);
        EXPECT_EQ(e.count, next);
        ++next;
      }
    }
    EXPECT_EQ(next, iterations);
  }

  ScalingModel model;
  RecordingEuler euler;
  HorizonProblem problem;
  RecordingSink sink;
  const std::vector<double> state{1.0, 0.8, 0.6, 0.4};
};

TEST_F(ProgressTest, ProjectedGradientReportsEveryIteration) {
  ProjectedGradient pg(problem, {1e-12, 25, false}, sink);
  const OptimizerSummary summary = run(pg);
  ASSERT_EQ(summary.iterations, 25);
  expectEveryIteration(OptimizerMethod::ProjectedGradient, 25);
  // The last allowed iteration is announced before its own report.
  ASSERT_EQ(sink.count("mayNotConverge"), 1);
  EXPECT_EQ(sink.events[sink.events.size() - 2].kind, "mayNotConverge");
  EXPECT_EQ(sink.events.back().value, summary.finalResidual);
}

TEST_F(ProgressTest, BfgsReportsEveryIterationAndItsStop) {
  CGMethod cg;
  BFGS bfgs(problem, cg, {1e-6, 200, false}, sink);
  const OptimizerSummary summary = run(bfgs);
  ASSERT_EQ(summary.outcome, OptimizerOutcome::Converged);
  ASSERT_GT(summary.iterations, 1);
  expectEveryIteration(OptimizerMethod::Bfgs, summary.iterations);
  ASSERT_EQ(sink.events.back().kind, "stopped");
  EXPECT_EQ(sink.events.back().count, summary.iterations);
  EXPECT_EQ(sink.count("mayNotConverge"), 0);
}

TEST_F(ProgressTest, LbfgsbReportsEveryAcceptedIterate) {
  LBFGSB lbfgsb(problem, {1e-10, 50, 5, 0.0}, sink);
  const OptimizerSummary summary = run(lbfgsb);
  ASSERT_GT(summary.iterations, 1);
  expectEveryIteration(OptimizerMethod::Lbfgsb, summary.iterations);
  EXPECT_EQ(sink.events.back().value, summary.finalResidual);
}

}  // namespace
