// runstats.csv and the run summary of the closed loop, with optimizers whose
// summaries and results the tests choose.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/runerror.h"
#include "mpc/fakeoptimizer.h"
#include "mpc/mpc.h"
#include "mpc/runstatsfile.h"
#include "mpc/runsummary.h"
#include "support/recordingsink.h"
#include "support/scratchdir.h"

namespace {

using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

OptimizerSummary summaryOf(OptimizerOutcome outcome, int iterations, long gradients, long cg) {
  OptimizerSummary s;
  s.outcome = outcome;
  s.iterations = iterations;
  s.gradientEvaluations = gradients;
  s.cgIterations = cg;
  return s;
}

// A row without its last field, the step's processor time, which is
// checked against the step's line on standard output.
std::string withoutLastField(const std::string& row) { return row.substr(0, row.rfind(',')); }
std::string lastField(const std::string& row) { return row.substr(row.rfind(',') + 1); }

// The summary lines with the times masked.
std::string maskedTimes(const std::string& text) {
  std::string out;
  for (const std::string& line : lines(text)) {
    out += (line.rfind("Time of the closed loop: ", 0) == 0 ? std::string("Time: X") : line) + "\n";
  }
  return out;
}

// Three grid points on an interval of length 4: the spacing h is 1, so the
// mass of a state is the sum of its values.
constexpr int kStateDim = 3;
constexpr double kLengthX = 4.0;

// The states the main optimizer leaves after steps 1 and 2, their costs.
const std::vector<std::vector<double>> kStates = {{0.25, 0.5, 0.25}, {-0.125, 0.75, 0.5}};
const double kStateCosts[] = {0.1, 0.2};
const double kControlCosts[] = {0.3, 0.4};

void produceStep(const OptimizerCall& call, const OptimizerOutputs& out) {
  const int j = call.costIndex;
  for (int i = 0; i < kStateDim; ++i) {
    out.x[i] = kStates[j][i];
  }
  out.stateCosts[j] = kStateCosts[j];
  out.controlCosts[j] = kControlCosts[j];
}

class RunStatsTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  StubModel model{kStateDim, kStateDim};
};

// Every summary field of both calls, the costs, h * sum x and the smallest
// value of each new state, the absorbed mass the main optimizer delivered
// ("nan" when it has none), and the step's processor time as printed.
TEST_F(RunStatsTest, OneRowPerStepWithBothSummaries) {
  FakeOptimizer pre(&model, 1, [](const OptimizerCall&, const OptimizerOutputs&) {});
  FakeOptimizer main(&model, 1, produceStep);
  OptimizerSummary first = summaryOf(OptimizerOutcome::Converged, 7, 8, 40);
  first.costEvaluations = 2;
  first.linearSolves = 7;
  first.cgMostIterations = 9;
  first.finalResidual = 1.5e-6;
  first.finalCost = 0.4;
  first.atLowerBound = 1;
  first.atUpperBound = 2;
  first.wallSeconds = 0.25;
  first.processorSeconds = 0.125;
  first.absorbedMass = 0.0625;
  OptimizerSummary second = summaryOf(OptimizerOutcome::LineSearchExhausted, 3, 4, 15);
  second.cgLimitHits = 1;
  main.summaries = {first, second};
  pre.summaries = {summaryOf(OptimizerOutcome::IterationLimit, 20, 21, 0),
                   summaryOf(OptimizerOutcome::IterationLimit, 20, 21, 0)};
  MPC mpc(&main, &pre, loopSettings(1, 2.0, 0.5, 1, kStateDim, kStateDim, false, true, kLengthX),
          fpmpctest::stdoutSink());
  std::vector<double> x = {1.0, 0.0, 0.0};
  std::vector<double> u(kStateDim, 0.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  const std::vector<std::string> printed = lines(testing::internal::GetCapturedStdout());

  const std::vector<std::string> rows = lines(readFile(RunStatsFile::fileName));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "step,time,"
            "preOutcome,preIterations,preGradientEvaluations,preCostEvaluations,preLinearSolves,"
            "preCgIterations,preCgMostIterations,preCgLimitHits,preFinalResidual,preFinalCost,"
            "preAtLowerBound,preAtUpperBound,preWallSeconds,preProcessorSeconds,"
            "optOutcome,optIterations,optGradientEvaluations,optCostEvaluations,optLinearSolves,"
            "optCgIterations,optCgMostIterations,optCgLimitHits,optFinalResidual,optFinalCost,"
            "optAtLowerBound,optAtUpperBound,optWallSeconds,optProcessorSeconds,"
            "stateCost,controlCost,mass,minDensity,absorbedMass,stepProcessorSeconds");
  EXPECT_EQ(rows[0], RunStatsFile::header());
  EXPECT_EQ(withoutLastField(rows[1]),
            "1,0,iteration_limit,20,21,0,0,0,0,0,0,0,0,0,0,0,"
            "converged,7,8,2,7,40,9,0,1.5e-06,0.4,1,2,0.25,0.125,"
            "0.1,0.3,1,0.25,0.0625");
  EXPECT_EQ(withoutLastField(rows[2]),
            "2,0.5,iteration_limit,20,21,0,0,0,0,0,0,0,0,0,0,0,"
            "line_search_exhausted,3,4,0,0,15,0,1,0,0,0,0,0,0,"
            "0.2,0.4,1.125,-0.125,nan");
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "Step 1 - Time: " + lastField(rows[1]));
  EXPECT_EQ(printed[1], "Step 2 - Time: " + lastField(rows[2]));

  // The totals: sums of the rows, the outcomes counted, the cost sums those
  // of totalcosts.txt (0.1 + 0.2 and 0.3 + 0.4), and the one negative value
  // of the second state in a warning.
  const RunSummary& summary = mpc.getSummary();
  EXPECT_EQ(summary.getSteps(), 2);
  EXPECT_EQ(summary.getStateCostSum(), 0.1 + 0.2);
  EXPECT_EQ(summary.getControlCostSum(), 0.3 + 0.4);
  EXPECT_EQ(lines(readFile("totalcosts.txt")).at(1).substr(0, 12), "1\t0.3\t0.7\t0.");
  std::ostringstream text;
  summary.print(text, "/some/folder");
  EXPECT_EQ(maskedTimes(text.str()),
            "Summary: 2 of 2 steps, total cost 1 (state 0.3, control 0.7)\n"
            "Warning: the density went negative: 1 value below 0 in the states of the 2 "
            "steps, the lowest -0.125 (step 2); scheme = 2 keeps a density non-negative with "
            "explicit Euler or implicit Euler on the banded LU (odeMethod = 2, lesOdeSolver = "
            "3)\n"
            "Pre-optimizer: 40 iterations, 42 gradient evaluations, 0 CG iterations; "
            "2 of 2 iteration limit\n"
            "Optimizer: 10 iterations, 12 gradient evaluations, 55 CG iterations; "
            "1 of 2 converged, 1 of 2 line search exhausted\n"
            "Time: X\n"
            "Files: /some/folder\n");
}

// Without a pre-optimizer its columns say "none" and 0, and the summary
// has no line for it.
TEST_F(RunStatsTest, WithoutPreOptimizerItsColumnsSayNone) {
  FakeOptimizer main(&model, 1, produceStep);
  main.summaries = {summaryOf(OptimizerOutcome::GradientZero, 5, 6, 0)};
  MPC mpc(&main, nullptr, loopSettings(1, 1.0, 0.5, 1, kStateDim, kStateDim, false, true, kLengthX),
          fpmpctest::stdoutSink());
  std::vector<double> x(kStateDim, 0.0), u(kStateDim, 0.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  testing::internal::GetCapturedStdout();

  const std::vector<std::string> rows = lines(readFile(RunStatsFile::fileName));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].substr(0, 34), "1,0,none,0,0,0,0,0,0,0,0,0,0,0,0,0");
  std::ostringstream text;
  mpc.getSummary().print(text, "f");
  EXPECT_EQ(lines(text.str()).at(1),
            "Optimizer: 5 iterations, 6 gradient evaluations, 0 CG iterations; "
            "1 of 1 gradient zero");
  EXPECT_EQ(lines(text.str()).size(), 4u);
}

// A step that fails ends the loop with an exception; the rows and the
// totals of the steps before it remain.
TEST_F(RunStatsTest, AFailedStepLeavesTheFinishedSteps) {
  FakeOptimizer main(&model, 1, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    if (call.costIndex == 1) {
      throw RunError("fpmpc: step 2 failed");
    }
    produceStep(call, out);
  });
  MPC mpc(&main, nullptr,
          loopSettings(1, 3.0, 0.5, 1, kStateDim, kStateDim, false, false, kLengthX),
          fpmpctest::stdoutSink());
  std::vector<double> x(kStateDim, 0.0), u(kStateDim, 0.0);
  testing::internal::CaptureStdout();
  EXPECT_THROW(mpc.calc(0.0, x.data(), u.data()), RunError);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(lines(readFile(RunStatsFile::fileName)).size(), 2u);
  const RunSummary& summary = mpc.getSummary();
  EXPECT_TRUE(summary.started());
  EXPECT_EQ(summary.getSteps(), 1);
  EXPECT_EQ(summary.getPlannedSteps(), 3);
  EXPECT_EQ(summary.getStateCostSum(), 0.1);
}

}  // namespace
