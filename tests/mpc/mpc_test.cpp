#include "mpc/mpc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/runerror.h"
#include "mpc/controlhistoryreader.h"
#include "mpc/fakeoptimizer.h"
#include "support/recordingsink.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;
using fpmpctest::writeFile;

const std::vector<std::string> perStepFiles = {
    "trajectory.txt",   "control.txt",       "stagecosts.txt",       "statecosts.txt",
    "controlcosts.txt", "adjTrajectory.txt", "desiredTrajectory.txt"};

// The optimizer does nothing; the loop's own output is what is looked at.
void leaveUnchanged(const OptimizerCall&, const OptimizerOutputs&) {}

class MPCTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

// Two steps with hand-chosen optimizer results give the result files byte
// for byte: boundary zeros, single tabs, six significant digits, the stage
// cost as the sum of its parts, the totals from the running sums.
TEST_F(MPCTest, ResultFilesRecordEveryStep) {
  StubModel model(3, 2);
  const double stateCosts[] = {1.0 / 3.0, 0.1};
  const double controlCosts[] = {2.0 / 3.0, 0.2};
  FakeOptimizer optimizer(&model, 1, [&](const OptimizerCall& call, const OptimizerOutputs& out) {
    const int j = call.costIndex;
    for (int i = 0; i < 3; ++i) {
      out.x[i] += 1.0;
      out.adjoint[i] = call.t0 + i;
      out.desired[i] = 10.0 * call.t0 + i;
    }
    out.u[0] -= 0.5;
    out.u[1] -= 0.5;
    out.stateCosts[j] = stateCosts[j];
    out.controlCosts[j] = controlCosts[j];
  });
  MPC mpc(&optimizer, nullptr, loopSettings(1, 2.0, 0.5, 1, 3, 2, false, false),
          fpmpctest::stdoutSink());
  double x[] = {1.23456789, 2.5, 1e-7};
  double u[] = {1.0, -2.0};

  testing::internal::CaptureStdout();
  mpc.calc(1.0, x, u);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(readFile("trajectory.txt"),
            "0\t1.23457\t2.5\t1e-07\t0\n0\t2.23457\t3.5\t1\t0\n0\t3.23457\t4.5\t2\t0\n");
  EXPECT_EQ(readFile("adjTrajectory.txt"), "0\t1\t2\t3\t0\n0\t1.5\t2.5\t3.5\t0\n");
  EXPECT_EQ(readFile("desiredTrajectory.txt"), "0\t10\t11\t12\t0\n0\t15\t16\t17\t0\n");
  EXPECT_EQ(readFile("control.txt"), "0.5\t-2.5\n0\t-3\n");
  EXPECT_EQ(readFile("statecosts.txt"), "0.333333\n0.1\n");
  EXPECT_EQ(readFile("controlcosts.txt"), "0.666667\n0.2\n");
  EXPECT_EQ(readFile("stagecosts.txt"), "1\n0.3\n");
  // S = (1/3 + 0.1) + (2/3 + 0.2), then Su / S and both sums times Ts = 0.5.
  const std::string totals = readFile("totalcosts.txt");
  EXPECT_EQ(totals, std::string(MPC::totalCostsHeader) +
                        "\n1.3\t0.433333\t0.866667\t0.666667\t0.65\t0.216667\n");
  EXPECT_EQ(lines(totals).at(0).size(), 107u);

  // x and u are left with the last state and the last optimised controls.
  EXPECT_DOUBLE_EQ(x[0], 3.23456789);
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(u[1], -3.0);

  const std::vector<std::string> printed = lines(out);
  ASSERT_EQ(printed.size(), 2u) << out;
  for (std::size_t k = 0; k < printed.size(); ++k) {
    const std::string prefix = "Step " + std::to_string(k + 1) + " - Time: ";
    ASSERT_EQ(printed[k].rfind(prefix, 0), 0u) << printed[k];
    std::size_t used = 0;
    const std::string time = printed[k].substr(prefix.size());
    EXPECT_GE(std::stod(time, &used), 0.0);
    EXPECT_EQ(used, time.size()) << printed[k];
  }
}

TEST_F(MPCTest, SingleControlComponentGivesOneValuePerLine) {
  StubModel model(4, 1);
  FakeOptimizer optimizer(&model, 2, [](const OptimizerCall&, const OptimizerOutputs& out) {
    out.u[0] = 0.25;
    out.u[1] = 4.0;
  });
  MPC mpc(&optimizer, nullptr, loopSettings(2, 3.0, 0.5, 1, 4, 1, false, false),
          fpmpctest::stdoutSink());
  std::vector<double> x(4, 0.0);
  std::vector<double> u(2, 0.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(readFile("control.txt"), "0.25\n0.25\n0.25\n");
}

// u = (a1, a2, b1, b2, c1, c2) becomes the guess (b1, b2, c1, c2, c1, c2).
TEST_F(MPCTest, ControlSequenceShiftsByOneInterval) {
  StubModel model(2, 2);
  FakeOptimizer optimizer(&model, 3, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    for (int e = 0; e < 6; ++e) {
      out.u[e] = 100.0 * (call.costIndex + 1) + e + 1;
    }
  });
  MPC mpc(&optimizer, nullptr, loopSettings(3, 2, 0.5, 1, 2, 2, false, true, 10.0),
          fpmpctest::stdoutSink());
  std::vector<double> x(2, 0.0);
  std::vector<double> u(6, 0.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(optimizer.calls.size(), 2u);
  EXPECT_EQ(optimizer.calls[1].u, (std::vector<double>{103, 104, 105, 106, 105, 106}));
  EXPECT_EQ(u, (std::vector<double>{203, 204, 205, 206, 205, 206}));
  // control.txt holds the first block, as optimised, before the shift.
  EXPECT_EQ(readFile("control.txt"), "101\t102\n201\t202\n");
}

// The start time of step j is t0 with Ts added j times; with Ts = 0.1 that
// differs from t0 + j * Ts in the last bit at j = 6 and 7.
TEST_F(MPCTest, StepTimeIsAccumulated) {
  StubModel model(1, 1);
  FakeOptimizer optimizer(&model, 1, leaveUnchanged);
  const int steps = 8;
  MPC mpc(&optimizer, nullptr, loopSettings(1, steps, 0.1, 1, 1, 1, false, false),
          fpmpctest::stdoutSink());
  double x[] = {0.0};
  double u[] = {0.0};
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x, u);
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(optimizer.calls.size(), static_cast<std::size_t>(steps));
  double t = 0.0;
  bool differsFromProduct = false;
  for (int j = 0; j < steps; ++j) {
    EXPECT_EQ(optimizer.calls[j].t0, t) << "step " << j;
    EXPECT_EQ(optimizer.calls[j].costIndex, j);
    EXPECT_EQ(optimizer.calls[j].nImpl, 1);
    differsFromProduct = differsFromProduct || t != 0.0 + j * 0.1;
    t = t + 0.1;
  }
  EXPECT_TRUE(differsFromProduct);
}

// The pre-optimizer works on a copy of the state: whatever it does to it,
// the main optimizer of step j receives the state the main optimizer of step
// j - 1 left, and it starts from the controls the pre-optimizer produced.
struct PreOptimizerCase {
  const char* name;
  bool preOptimize;
  bool withPreOptimizer;
  bool preOptimizerRuns;
};

void PrintTo(const PreOptimizerCase& c, std::ostream* os) { *os << c.name; }

class MPCPreOptimizerTest : public MPCTest,
                            public ::testing::WithParamInterface<PreOptimizerCase> {};

TEST_P(MPCPreOptimizerTest, NeverChangesTheState) {
  const PreOptimizerCase& c = GetParam();
  StubModel model(3, 3);
  FakeOptimizer pre(&model, 1, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    for (int i = 0; i < 3; ++i) {
      out.x[i] = -99.0;
      out.u[i] = 7.0 + call.costIndex;
      out.adjoint[i] = -99.0;
      out.desired[i] = -99.0;
    }
    out.stateCosts[call.costIndex] = -99.0;
    out.controlCosts[call.costIndex] = -99.0;
  });
  FakeOptimizer main(&model, 1, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    for (int i = 0; i < 3; ++i) {
      out.x[i] = out.x[i] + 1.0;
      out.adjoint[i] = 0.5;
      out.desired[i] = 0.25;
    }
    out.stateCosts[call.costIndex] = 1.0;
    out.controlCosts[call.costIndex] = 2.0;
  });
  MPC mpc(&main, c.withPreOptimizer ? &pre : nullptr,
          loopSettings(1, 3.0, 0.5, 1, 3, 3, false, c.preOptimize), fpmpctest::stdoutSink());
  std::vector<double> x = {1.0, 2.0, 3.0};
  std::vector<double> u(3, 0.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  testing::internal::GetCapturedStdout();

  ASSERT_EQ(main.calls.size(), 3u);
  std::vector<double> expected = {1.0, 2.0, 3.0};
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(main.calls[j].xAddress, x.data());
    EXPECT_EQ(main.calls[j].x, expected) << "step " << j;
    for (double& v : expected) {
      v = v + 1.0;
    }
  }
  EXPECT_EQ(readFile("trajectory.txt"),
            "0\t1\t2\t3\t0\n0\t2\t3\t4\t0\n0\t3\t4\t5\t0\n0\t4\t5\t6\t0\n");
  EXPECT_EQ(readFile("adjTrajectory.txt"),
            "0\t0.5\t0.5\t0.5\t0\n0\t0.5\t0.5\t0.5\t0\n"
            "0\t0.5\t0.5\t0.5\t0\n");
  EXPECT_EQ(readFile("stagecosts.txt"), "3\n3\n3\n");

  if (c.preOptimizerRuns) {
    ASSERT_EQ(pre.calls.size(), 3u);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NE(pre.calls[j].xAddress, x.data());
      EXPECT_EQ(pre.calls[j].x, main.calls[j].x);
      EXPECT_EQ(pre.calls[j].t0, main.calls[j].t0);
      EXPECT_EQ(pre.calls[j].costIndex, j);
      EXPECT_EQ(main.calls[j].u, std::vector<double>(3, 7.0 + j));
    }
  } else {
    EXPECT_TRUE(pre.calls.empty());
    EXPECT_EQ(main.calls[2].u, std::vector<double>(3, 0.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MPCPreOptimizerTest,
                         ::testing::Values(PreOptimizerCase{"PreOptimizing", true, true, true},
                                           PreOptimizerCase{"NoPreOptimizer", true, false, false},
                                           PreOptimizerCase{"SwitchedOff", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No step: only the initial state is recorded, the per-step files exist
// empty, and the totals are zero, the control share of the zero total too
// (no NaN in a run that ends well). mpcSteps arrives as 0.9 and is
// truncated to 0.
TEST_F(MPCTest, NoStepsWritesInitialStateAndZeroTotals) {
  StubModel model(2, 2);
  FakeOptimizer optimizer(&model, 1, leaveUnchanged);
  MPC mpc(&optimizer, nullptr, loopSettings(1, 0.9, 0.5, 1, 2, 2, false, false),
          fpmpctest::stdoutSink());
  double x[] = {0.5, 0.25};
  double u[] = {0.0, 0.0};
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x, u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(optimizer.calls.empty());
  EXPECT_EQ(readFile("trajectory.txt"), "0\t0.5\t0.25\t0\n");
  for (const std::string& name : perStepFiles) {
    ASSERT_TRUE(fs::exists(name)) << name;
    if (name != "trajectory.txt") {
      EXPECT_EQ(fs::file_size(name), 0u) << name;
    }
  }
  const std::vector<std::string> totals = lines(readFile("totalcosts.txt"));
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0], MPC::totalCostsHeader);
  EXPECT_EQ(totals[1], "0\t0\t0\t0\t0\t0");
}

// A write that fails inside a step's files takes the step out of the files
// written before it: control.txt, second in the order of the files, has by
// far the longest lines (100 values "-1.23457e-05", 1 300 bytes a line,
// against 204 of a state line of zeros) and reaches a file-size limit of
// three of its lines at step 4, after trajectory.txt took step 4. Every file
// then holds steps 1 to 3, and the failure names the file and the steps
// kept.
TEST_F(MPCTest, FailedWriteLeavesEveryFileAtTheSameStep) {
  constexpr int n = 100;
  StubModel model(n, n);
  FakeOptimizer optimizer(&model, 1, [](const OptimizerCall&, const OptimizerOutputs& out) {
    std::fill(out.u, out.u + n, -1.23456789e-5);
  });
  MPC mpc(&optimizer, nullptr, loopSettings(1, 6.0, 0.5, 1, n, n, false, false),
          fpmpctest::stdoutSink());
  std::vector<double> x(n, 0.0), u(n, 0.0);

  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {3 * 1300, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message;
  testing::internal::CaptureStdout();
  try {
    mpc.calc(0.0, x.data(), u.data());
  } catch (const RunError& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(message,
            "fpmpc: error writing \"control.txt\": File too large; the run stops after 3 finished "
            "steps");
  EXPECT_EQ(lines(readFile("trajectory.txt")).size(), 4u);
  for (const std::string& name : perStepFiles) {
    const std::string text = readFile(name);
    EXPECT_TRUE(text.ends_with('\n')) << name;
    if (name != "trajectory.txt") {
      EXPECT_EQ(lines(text).size(), 3u) << name;
    }
  }
  EXPECT_EQ(readFile("control.txt").size(), 3u * 1300u);
  EXPECT_EQ(lines(readFile("runstats.csv")).size(), 4u);
  EXPECT_EQ(readFile("totalcosts.txt"), "");
  EXPECT_EQ(mpc.getSummary().getSteps(), 3);
}

TEST_F(MPCTest, OnlyOneImplementedIntervalPerStepIsAccepted) {
  for (const int nImpl : {0, 2}) {
    StubModel model(2, 1);
    FakeOptimizer optimizer(&model, 2, leaveUnchanged);
    MPC mpc(&optimizer, nullptr, loopSettings(2, 3.0, 0.5, nImpl, 2, 1, false, false),
            fpmpctest::stdoutSink());
    double x[] = {0.0, 0.0};
    double u[] = {0.0, 0.0};
    try {
      mpc.calc(0.0, x, u);
      ADD_FAILURE() << "mpcStepsToImplement " << nImpl << " accepted";
    } catch (const RunError& e) {
      EXPECT_NE(std::string(e.what()).find("mpcStepsToImplement = " + std::to_string(nImpl)),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(optimizer.calls.empty());
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
  }
}

// A control history: its values are echoed one per line, followed by
// "done. ", and the first horizon * controlDim of them replace the caller's
// guess. control.txt is then this run's history.
TEST_F(MPCTest, InitialGuessComesFromControlHistory) {
  StubModel model(2, 2);
  FakeOptimizer optimizer(&model, 2, [](const OptimizerCall&, const OptimizerOutputs& out) {
    out.u[0] = 8.0;
    out.u[1] = 9.0;
  });
  MPC mpc(&optimizer, nullptr, loopSettings(2, 3.0, 0.5, 1, 2, 2, true, false),
          fpmpctest::stdoutSink());
  mpc.setControlHistory({0.5, 1.5, -2.0, 0.3, 4.0, 5.0});
  std::vector<double> x(2, 0.0);
  std::vector<double> u(4, -1.0);
  testing::internal::CaptureStdout();
  mpc.calc(0.0, x.data(), u.data());
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(optimizer.calls.empty());
  EXPECT_EQ(optimizer.calls[0].u, (std::vector<double>{0.5, 1.5, -2.0, 0.3}));
  EXPECT_EQ(out.substr(0, out.find("Step ")), "0.5\n1.5\n-2\n0.3\n4\n5\ndone. \n");
  EXPECT_EQ(readFile("control.txt"), "8\t9\n8\t9\n8\t9\n");
}

// A run started from the control history of an earlier run with the same
// dimensions starts from that run's first controls as printed (6 digits).
TEST_F(MPCTest, SecondRunStartsFromFirstRunsControls) {
  StubModel model(2, 2);
  FakeOptimizer first(&model, 2, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    for (int e = 0; e < 4; ++e) {
      out.u[e] = (call.costIndex + 1) / 3.0 + e;
    }
  });
  MPC firstRun(&first, nullptr, loopSettings(2, 3.0, 0.5, 1, 2, 2, false, false),
               fpmpctest::stdoutSink());
  std::vector<double> x(2, 0.0);
  std::vector<double> u(4, 0.0);
  testing::internal::CaptureStdout();
  firstRun.calc(0.0, x.data(), u.data());

  FakeOptimizer second(&model, 2, leaveUnchanged);
  MPC secondRun(&second, nullptr, loopSettings(2, 3.0, 0.5, 1, 2, 2, true, false),
                fpmpctest::stdoutSink());
  secondRun.setControlHistory(ControlHistoryReader({2, 3, 2, -10.0, 10.0}).read("control.txt"));
  secondRun.calc(0.0, x.data(), u.data());
  testing::internal::GetCapturedStdout();

  // Steps 0 and 1 of the first run applied (1/3, 4/3) and (2/3, 5/3).
  ASSERT_FALSE(second.calls.empty());
  EXPECT_EQ(second.calls[0].u, (std::vector<double>{0.333333, 1.33333, 0.666667, 1.66667}));
}

// Starting from a control history that was not given, or that does not
// cover the run (controlDim * mpcSteps values, mpcSteps >= horizon), stops
// the run before any file is opened and before anything is optimised.
TEST_F(MPCTest, InitialGuessFromFileNeedsAHistoryCoveringTheRun) {
  struct Case {
    int horizon;
    std::vector<double> history;
  };
  for (const Case& c : {Case{2, {}}, Case{2, {1.0, 2.0, 3.0, 4.0}}, Case{4, {1, 2, 3, 4, 5, 6}}}) {
    SCOPED_TRACE("horizon " + std::to_string(c.horizon) + ", " + std::to_string(c.history.size()) +
                 " values");
    StubModel model(2, 2);
    FakeOptimizer optimizer(&model, c.horizon, leaveUnchanged);
    MPC mpc(&optimizer, nullptr, loopSettings(c.horizon, 3.0, 0.5, 1, 2, 2, true, false),
            fpmpctest::stdoutSink());
    mpc.setControlHistory(c.history);
    std::vector<double> x(2, 0.0);
    std::vector<double> u(2 * c.horizon, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_THROW(mpc.calc(0.0, x.data(), u.data()), RunError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(optimizer.calls.empty());
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
  }
}

// Every step is reported when it starts and when it ends, with the planned
// number of steps and how the main optimizer's call ended; a control
// history used as the initial guess is reported once, before the first step.
TEST_F(MPCTest, ProgressSinkSeesEveryStep) {
  StubModel model(2, 1);
  FakeOptimizer optimizer(&model, 1, leaveUnchanged);
  optimizer.summaries.resize(3);
  optimizer.summaries[1].outcome = OptimizerOutcome::LineSearchExhausted;
  fpmpctest::RecordingSink sink;
  MPC mpc(&optimizer, nullptr, loopSettings(1, 3, 0.5, 1, 2, 1, true, false), sink);
  mpc.setControlHistory({0.1, 0.2, 0.3});
  std::vector<double> x(2, 0.0), u(1, 0.0);
  mpc.calc(0.0, x.data(), u.data());

  ASSERT_EQ(sink.events.size(), 7u);
  EXPECT_EQ(sink.events[0].kind, "controlHistoryRead");
  EXPECT_EQ(sink.events[0].count, 3);
  for (int j = 0; j < 3; ++j) {
    const auto& started = sink.events[1 + 2 * j];
    const auto& finished = sink.events[2 + 2 * j];
    EXPECT_EQ(started.kind, "stepStarted");
    EXPECT_EQ(finished.kind, "stepFinished");
    EXPECT_EQ(started.count, j + 1);
    EXPECT_EQ(finished.count, j + 1);
    EXPECT_EQ(finished.value, 3.0);
    EXPECT_EQ(finished.outcome,
              j == 1 ? OptimizerOutcome::LineSearchExhausted : OptimizerOutcome::IterationLimit);
  }
}

}  // namespace
