// The closed loop stops at the first step whose results are unusable: one
// message naming the step, its time and the problem; the finished steps stay
// in the result files and nothing of the failed step is written.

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
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
  MPC mpc(&optimizer, nullptr, 1, 5.0, 0.5, 1, 3, 3, false, false, false, false);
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

// Mass that grows by less than the limit, or shrinks to nothing (absorbed at
// the ends), is a result like any other.
TEST(MPCGuardLimitTest, MassWithinTheLimitIsAccepted) {
  ScratchDir scratch;
  StubModel model(2, 2);
  FakeOptimizer optimizer(&model, 1, [](const OptimizerCall& call, const OptimizerOutputs& out) {
    out.x[0] = call.costIndex == 0 ? 9.5 : 0.0;
    out.x[1] = call.costIndex == 0 ? -0.5 : 0.0;
  });
  MPC mpc(&optimizer, nullptr, 1, 2.0, 0.5, 1, 2, 2, false, false, false, false);
  double x[] = {0.5, 0.5};
  double u[] = {0.0, 0.0};
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(mpc.calc(0.0, x, u));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines(readFile("totalcosts.txt")).size(), 2u);
}

}  // namespace
