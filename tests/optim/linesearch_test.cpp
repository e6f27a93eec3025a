// The three line-search rules with the constants of both methods, on a
// horizon problem whose costs are known by hand: one interval, one control
// value, no state cost and lambda = 1, so J(u) = u^2 / 2 and g = u, while the
// state still depends on u (x' = (u - a) x), so that a trial that wrote into
// the problem's trajectories would show.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fakes.h"
#include "optim/armijolinesearch.h"
#include "optim/borzilinesearch.h"
#include "optim/borzipaperlinesearch.h"
#include "optim/horizonproblem.h"
#include "optim/linesearchfactory.h"
#include "support/recordingsink.h"

namespace {

enum class Rule { Armijo, Borzi, BorziPaper };
enum class Method { ProjectedGradient, Bfgs };

// Runs one rule with the constants of one method on the problem's trial
// costs (Borzi: trial gradients with the method's numerical difference).
LineSearchResult runRule(Rule rule, Method method, HorizonProblem& problem, const double* u,
                         const double* d, const double* g, double step0) {
  const bool pg = method == Method::ProjectedGradient;
  const double J0 = problem.cost(u);
  const auto last = pg ? HorizonProblem::LastComponentDifference::Forward
                       : HorizonProblem::LastComponentDifference::Backward;
  const LineSearchTrials trials{
      [&](const double* v) { return problem.trialCost(v); },
      [&](double* v, double* gv) { return problem.trialGradient(v, gv, last); }};
  const LineSearchRule choice = rule == Rule::Armijo  ? LineSearchRule::Armijo
                                : rule == Rule::Borzi ? LineSearchRule::Borzi
                                                      : LineSearchRule::BorziPaper;
  const std::unique_ptr<LineSearch> search =
      makeLineSearch(choice, pg ? OptimizerMethod::ProjectedGradient : OptimizerMethod::Bfgs,
                     problem.space(), fpmpctest::stdoutSink());
  return search->search(trials, u, d, g, J0, step0);
}

double repeatedProduct(double start, double factor, int times) {
  for (int k = 0; k < times; ++k) start = factor * start;
  return start;
}

struct Case {
  const char* name;
  Method method;
  Rule rule;
  double u0;
  double d;
  double step0;
  double expected;
  int trials;  // forward interval integrations (one per trial, N = 1)
  const char* output;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Expected values by hand (J0 = u0^2 / 2, trial v = u0 + sigma d):
const Case cases[] = {
    // Armijo: the first trial v = 0 passes, result = shrink factor times 1.
    {"PgArmijoStepCappedAtOne", Method::ProjectedGradient, Rule::Armijo, 1.0, -1.0, 5.0, 0.8, 1,
     "stepsize = 1\n"},
    // Starts at 1e-5; J drops by ~1e-5, more than (0.1 / 0.8e-5) * 1e-10.
    {"PgArmijoStepRaisedToMinimum", Method::ProjectedGradient, Rule::Armijo, 1.0, -1.0, 1e-9,
     0.8 * 1e-5, 1, "stepsize = 1e-05\n"},
    // Uphill: never passes, all 10 trials, 0.8^10.
    {"PgArmijoTrialLimit", Method::ProjectedGradient, Rule::Armijo, 1.0, 1.0, 1.0,
     repeatedProduct(1.0, 0.8, 10), 10, "stepsize = 1\n"},
    // v = 0.5: J = 0.125 against -(0.1 / 0.35) * 0.25: passes, 0.7 * 0.5.
    {"BfgsArmijoFirstTrialPasses", Method::Bfgs, Rule::Armijo, 1.0, -1.0, 0.5, 0.35, 1,
     "stepsize = 0.5\n"},
    {"BfgsArmijoTrialLimit", Method::Bfgs, Rule::Armijo, 1.0, 1.0, 0.5,
     repeatedProduct(0.5, 0.7, 50), 50, "stepsize = 0.5\n"},
    // Borzi: d = -10 g, the trial at 0.1 lands on the minimum (J = 0, g_v = 0).
    {"PgBorziFirstTrialPasses", Method::ProjectedGradient, Rule::Borzi, 1.0, -10.0, 7.0, 0.08, 1,
     ""},
    // d = -g: the slope at 0.9 is still 90% of the initial one, curvature test
    // fails on every trial.
    {"PgBorziCurvatureNeverMet", Method::ProjectedGradient, Rule::Borzi, 1.0, -1.0, 7.0,
     repeatedProduct(0.1, 0.8, 10), 10, ""},
    {"BfgsBorziFixedResult", Method::Bfgs, Rule::Borzi, 1.0, -1.0, 7.0, 0.0024, 1, ""},
    // Borzi paper, projected-gradient constants: one trial at 0.5, step0 ignored.
    {"PgPaperAccepted", Method::ProjectedGradient, Rule::BorziPaper, 1.0, -1.0, 123.0, 0.9, 1, ""},
    {"PgPaperRejected", Method::ProjectedGradient, Rule::BorziPaper, 1.0, 1.0, 123.0, 0.4, 1, ""},
    {"PgPaperNegligibleStep", Method::ProjectedGradient, Rule::BorziPaper, 1.0, -1e-6, 123.0, 0.5,
     0, ""},
    // BFGS constants: a non-positive first step is returned without a trial.
    {"BfgsPaperZeroStep", Method::Bfgs, Rule::BorziPaper, 1.0, -1.0, 0.0, 0.0, 0, ""},
    {"BfgsPaperNegativeStep", Method::Bfgs, Rule::BorziPaper, 1.0, -1.0, -0.5, -0.5, 0, ""},
    // Uphill: every trial rejected, delta = 0.5 * 0.7^k until it is at most
    // 0.001 ||u|| = 0.001, which takes 18 trials.
    {"BfgsPaperAllRejected", Method::Bfgs, Rule::BorziPaper, 1.0, 1.0, 0.5,
     repeatedProduct(0.5, 0.7, 18), 18, ""},
    // u = 0: the minimal-step test never fires and gamma0 = 0 rejects every
    // trial, so the limit of 100 is reached and reported.
    {"BfgsPaperTrialLimit", Method::Bfgs, Rule::BorziPaper, 0.0, 1.0, 0.5,
     repeatedProduct(0.5, 0.7, 100), 100, "Needed linesearch steps: 100\n"},
    // Accepted trials push the next one beyond: 0.5 accepted (J = 0.125),
    // 0.85 accepted, 1.095 rejected (J = 0.0045 > 0.5 - 0.1095), ...
    {"BfgsPaperGrowsBeyondFirstStep", Method::Bfgs, Rule::BorziPaper, 1.0, -1.0, 0.5, -1.0, -1, ""},
};

class LineSearchTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineSearchTest, ReturnValueTrialsMessagesAndUntouchedTrajectories) {
  const Case& c = GetParam();
  const int n = 2;
  const double Ts = 0.1, dt = 0.01, t0 = 0.0;
  ScalingModel model(n, 1, 0.0, 1.0, 0.5, -10.0, 10.0);
  RecordingEuler euler(&model, dt);
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = Ts});

  const std::vector<double> x0{1.0, 2.0};
  std::vector<double> u{c.u0};
  std::vector<double> g(1);
  problem.start(t0, x0.data());
  problem.gradient(u.data(), g.data());
  ASSERT_DOUBLE_EQ(g[0], c.u0);
  auto copy = [](const double* p, int size) { return std::vector<double>(p, p + size); };
  const std::vector<double> states = copy(problem.getStateTrajectory(), 2 * n);
  const std::vector<double> adjoints = copy(problem.getAdjointTrajectory(), 2 * n);
  const std::vector<double> d{c.d};

  euler.forwardStarts.clear();
  ::testing::internal::CaptureStdout();
  const LineSearchResult result =
      runRule(c.rule, c.method, problem, u.data(), d.data(), g.data(), c.step0);
  const std::string output = ::testing::internal::GetCapturedStdout();
  const double sigma = result.step;

  if (c.trials >= 0) {
    EXPECT_DOUBLE_EQ(sigma, c.expected);
    EXPECT_EQ(static_cast<int>(euler.forwardStarts.size()), c.trials);
    EXPECT_EQ(result.trials, c.trials);
  } else {
    // Hand-run of the rule: sigma = c + delta with c the largest accepted step.
    double step = 0.5, delta = 0.5, accepted = 0.0;
    int trials = 0;
    while (delta > 0.001 * accepted && step * 1.0 > 0.001 * 1.0) {
      const double v = 1.0 - step;
      if (0.5 * v * v <= 0.5 + 0.1 * step * -1.0) accepted = step;
      ++trials;
      delta = 0.7 * delta;
      step = accepted + delta;
    }
    EXPECT_GT(sigma, 0.5);
    EXPECT_NEAR(sigma, step, 1e-15);
    EXPECT_EQ(static_cast<int>(euler.forwardStarts.size()), trials);
  }
  EXPECT_EQ(output, c.output);
  EXPECT_EQ(u[0], c.u0);
  EXPECT_EQ(copy(problem.getStateTrajectory(), 2 * n), states);
  EXPECT_EQ(copy(problem.getAdjointTrajectory(), 2 * n), adjoints);
}

INSTANTIATE_TEST_SUITE_P(Rules, LineSearchTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Projected-gradient trials are projected onto the bounds, BFGS trials are
// not: both rules make their first trial at sigma = 0.5 from u = 1 along
// d = -1, that is at 0.5, which the lower bound 0.6 moves to 0.6.
TEST(LineSearchTest, TrialControlsProjectedOnlyForProjectedGradient) {
  ScalingModel model(2, 1, 1.0, 1.0, 0.5, 0.6, 10.0);
  RecordingEuler euler(&model, 0.01);
  HorizonProblem problem(model, euler, {.horizon = 1, .mpcStepsize = 0.1});
  const std::vector<double> x0{1.0, 2.0};
  std::vector<double> u{1.0};
  std::vector<double> g(1);
  const std::vector<double> d{-1.0};
  problem.start(0.0, x0.data());
  problem.gradient(u.data(), g.data());
  const double J0 = problem.cost(u.data());
  for (const bool pg : {true, false}) {
    std::vector<double> trials;
    const TrialCost recording = [&](const double* v) {
      trials.push_back(v[0]);
      return problem.trialCost(v);
    };
    BorziPaperLineSearch search(
        pg ? BorziPaperLineSearch::projectedGradientRule : BorziPaperLineSearch::bfgsRule,
        problem.space(), ProgressSink::none());
    search.search({recording, {}}, u.data(), d.data(), g.data(), J0, 0.5);
    ASSERT_FALSE(trials.empty());
    EXPECT_EQ(trials[0], pg ? 0.6 : 0.5);
  }
}

}  // namespace
