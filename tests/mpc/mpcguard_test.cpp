// The closed loop stops at the first step whose results are unusable: one
// message naming the step, its time, the problem and how the optimizer
// ended; the finished steps stay in the result files and nothing of the
// failed step is written there; runstats.csv records it as its last row,
// with the optimizers' summaries and "nan" for its results.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/runerror.h"
#include "mpc/fakeoptimizer.h"
#include "mpc/mpc.h"
#include "mpc/runstatsfile.h"
#include "support/recordingsink.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

OptimizerSummary endedWith(OptimizerOutcome outcome, int iterations) {
  OptimizerSummary s;
  s.outcome = outcome;
  s.iterations = iterations;
  return s;
}

// A row of runstats.csv without its last field, the step's processor time.
std::string withoutLastField(const std::string& row) { return row.substr(0, row.rfind(',')); }

// An optimizer's results on three grid points: finite costs at every step,
// a density that is no longer finite at the third.
void spoilThirdState(const OptimizerCall& call, const OptimizerOutputs& out) {
  out.stateCosts[call.costIndex] = 0.25;
  out.controlCosts[call.costIndex] = 0.5;
  if (call.costIndex == 2) {
    out.x[1] = kNaN;
  }
}

// The message of a run of five steps that spoilThirdState stops.
std::string stopMessage(Optimizer* main, Optimizer* pre) {
  MPC mpc(main, pre, loopSettings(1, 5.0, 0.5, 1, 3, 3, false, pre != nullptr),
          fpmpctest::stdoutSink());
  double x[] = {0.5, 1.0, 0.5};
  double u[] = {0.0, 0.0, 0.0};
  testing::internal::CaptureStdout();
  std::string message;
  try {
    mpc.calc(0.0, x, u);
    ADD_FAILURE() << "a spoilt step was accepted";
  } catch (const RunError& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mpc.getSummary().getSteps(), 2);
  return message;
}

// What goes wrong in the third step (costIndex 2); the steps before it keep
// the state and write finite costs.
struct GuardCase {
  const char* label;
  std::function<void(const OptimizerOutputs&)> spoil;
  const char* problem;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

class MPCGuardTest : public testing::TestWithParam<GuardCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(MPCGuardTest, StopsBeforeWritingTheStep) {
  const GuardCase& c = GetParam();
  StubModel model(3, 3);
  FakeOptimizer optimizer(&model, 1, [&](const OptimizerCall& call, const OptimizerOutputs& out) {
    out.stateCosts[call.costIndex] = 0.25;
    out.controlCosts[call.costIndex] = 0.5;
    if (call.costIndex == 2) {
      c.spoil(out);
    }
  });
  optimizer.summaries.assign(3, endedWith(OptimizerOutcome::Converged, 4));
  MPC mpc(&optimizer, nullptr, loopSettings(1, 5.0, 0.5, 1, 3, 3, false, false),
          fpmpctest::stdoutSink());
  double x[] = {0.5, 1.0, 0.5};
  double u[] = {0.0, 0.0, 0.0};
  testing::internal::CaptureStdout();
  try {
    mpc.calc(0.0, x, u);
    ADD_FAILURE() << "a spoilt step was accepted";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("fpmpc: closed-loop step 3 (t = 1 to 1.5): ") + c.problem +
                  "; the run stops after 2 finished steps (try a smaller dt or implicit Euler, "
                  "odeMethod = 2)");
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(optimizer.calls.size(), 3u);
  EXPECT_NE(out.find("Step 2 - Time: "), std::string::npos);
  EXPECT_EQ(out.find("Step 3 - Time: "), std::string::npos);

  EXPECT_EQ(lines(readFile("trajectory.txt")).size(), 3u);  // the initial state and two steps
  for (const char* name : {"control.txt", "adjTrajectory.txt", "desiredTrajectory.txt",
                           "statecosts.txt", "controlcosts.txt", "stagecosts.txt"}) {
    EXPECT_EQ(lines(readFile(name)).size(), 2u) << name;
  }
  EXPECT_EQ(readFile("statecosts.txt"), "0.25\n0.25\n");
  // The header, two finished steps with their results, and the stopped step
  // without them.
  const std::vector<std::string> rows = lines(readFile(RunStatsFile::fileName));
  ASSERT_EQ(rows.size(), 4u);
  const auto withoutResults = [](const std::string& row) {
    return withoutLastField(row).ends_with(",nan,nan,nan,nan,nan");
  };
  EXPECT_FALSE(withoutResults(rows[2]));
  EXPECT_EQ(rows[3].substr(0, 4), "3,1,");
  EXPECT_TRUE(withoutResults(rows[3]));
  // No totals: an earlier run's totals are not left behind either.
  ASSERT_TRUE(fs::exists("totalcosts.txt"));
  EXPECT_EQ(fs::file_size("totalcosts.txt"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, MPCGuardTest,
    testing::Values(
        GuardCase{"StateNotANumber", [](const OptimizerOutputs& o) { o.x[1] = kNaN; },
                  "the density is no longer finite"},
        GuardCase{"StateInfinite", [](const OptimizerOutputs& o) { o.x[0] = -kInf; },
                  "the density is no longer finite"},
        GuardCase{"MassGrown",
                  [](const OptimizerOutputs& o) {
                    o.x[0] = 10.0;
                    o.x[1] = -10.0;
                    o.x[2] = 1.0;
                  },
                  "the density's absolute mass has grown to 10.5 times its initial value"},
        GuardCase{"StateCostNotANumber", [](const OptimizerOutputs& o) { o.stateCosts[2] = kNaN; },
                  "the costs are no longer finite"},
        GuardCase{"ControlCostInfinite",
                  [](const OptimizerOutputs& o) { o.controlCosts[2] = kInf; },
                  "the costs are no longer finite"},
        GuardCase{"ControlNotANumber", [](const OptimizerOutputs& o) { o.u[2] = kNaN; },
                  "the control is no longer finite"},
        GuardCase{"AdjointNotANumber", [](const OptimizerOutputs& o) { o.adjoint[0] = kNaN; },
                  "the adjoint or the desired density is no longer finite"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.label); });

// The stopped step's row holds both optimizers' summaries as they ended,
// its start time and its processor time; its four result columns hold no
// value.
TEST(MPCGuardRecordTest, TheStoppedStepKeepsTheOptimizersSummaries) {
  ScratchDir scratch;
  StubModel model(3, 3);
  FakeOptimizer pre(&model, 1, [](const OptimizerCall&, const OptimizerOutputs&) {});
  FakeOptimizer main(&model, 1, spoilThirdState);
  OptimizerSummary diverged = endedWith(OptimizerOutcome::NonFinite, 3);
  diverged.gradientEvaluations = 4;
  diverged.costEvaluations = 2;
  diverged.finalResidual = kNaN;
  diverged.finalCost = kInf;
  main.summaries = {endedWith(OptimizerOutcome::Converged, 5),
                    endedWith(OptimizerOutcome::Converged, 6), diverged};
  pre.summaries.assign(3, endedWith(OptimizerOutcome::IterationLimit, 20));

  EXPECT_EQ(stopMessage(&main, &pre),
            "fpmpc: closed-loop step 3 (t = 1 to 1.5): the density is no longer finite; the "
            "optimizer ended: non_finite after 3 iterations; the run stops after 2 finished steps "
            "(try a smaller dt or implicit Euler, odeMethod = 2)");
  const std::vector<std::string> rows = lines(readFile(RunStatsFile::fileName));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(withoutLastField(rows[3]),
            "3,1,iteration_limit,20,0,0,0,0,0,0,0,0,0,0,0,0,"
            "non_finite,3,4,2,0,0,0,0,nan,inf,0,0,0,0,nan,nan,nan,nan,nan");
  const std::string seconds = rows[3].substr(rows[3].rfind(',') + 1);
  ASSERT_FALSE(seconds.empty());
  EXPECT_GE(std::stod(seconds), 0.0);
}

// How the main optimizer ended is named unless it converged.
struct OutcomeCase {
  const char* label;
  OptimizerSummary summary;
  const char* clause;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class MPCGuardOutcomeTest : public testing::TestWithParam<OutcomeCase> {
 protected:
  ScratchDir scratch;
};

TEST_P(MPCGuardOutcomeTest, TheMessageNamesHowTheOptimizerEnded) {
  StubModel model(3, 3);
  FakeOptimizer main(&model, 1, spoilThirdState);
  main.summaries = {OptimizerSummary{}, OptimizerSummary{}, GetParam().summary};
  EXPECT_EQ(stopMessage(&main, nullptr),
            std::string("fpmpc: closed-loop step 3 (t = 1 to 1.5): the density is no longer "
                        "finite") +
                GetParam().clause +
                "; the run stops after 2 finished steps (try a smaller dt or implicit Euler, "
                "odeMethod = 2)");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, MPCGuardOutcomeTest,
    testing::Values(
        OutcomeCase{"Converged", endedWith(OptimizerOutcome::Converged, 7), ""},
        OutcomeCase{"NonFinite", endedWith(OptimizerOutcome::NonFinite, 0),
                    "; the optimizer ended: non_finite after 0 iterations"},
        OutcomeCase{"IterationLimitAfterOne", endedWith(OptimizerOutcome::IterationLimit, 1),
                    "; the optimizer ended: iteration_limit after 1 iteration"},
        OutcomeCase{"LineSearchExhausted", endedWith(OptimizerOutcome::LineSearchExhausted, 12),
                    "; the optimizer ended: line_search_exhausted after 12 iterations"}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.label); });

// Mass that grows by less than the limit, or shrinks to nothing (absorbed at
// the ends), is a result like any other.
TEST(MPCGuardLimitTest, MassWithinTheLimitIsAccepted) {
  ScratchDir scratch;
  StubModel model(2, 2);
  FakeOptimizer optimizer(&model, 1, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    out.x[0] = call.costIndex == 0 ? 9.5 : 0.0;
    out.x[1] = call.costIndex == 0 ? -0.5 : 0.0;
  });
  MPC mpc(&optimizer, nullptr, loopSettings(1, 2.0, 0.5, 1, 2, 2, false, false),
          fpmpctest::stdoutSink());
  double x[] = {0.5, 0.5};
  double u[] = {0.0, 0.0};
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(mpc.calc(0.0, x, u));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines(readFile("totalcosts.txt")).size(), 2u);
}

}  // namespace
