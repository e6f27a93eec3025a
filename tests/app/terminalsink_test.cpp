/*
 * Checks the text that progress events become on a stream, and that the silent sinks print
 * nothing. One helper sends the same fixed sequence of events to whichever sink it is given, so
 * the expected text of the first test depends on the order and the numbers of its calls. The last
 * test runs the real binary for one step and checks that such lines arrive on standard output in
 * the order of the computation.
 */
#include "app/terminalsink.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/quietsink.h"
#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

// Every event, one after the other.
void reportEverything(ProgressSink& sink) {
  // Changing, adding or reordering a call here changes the text that WritesTheProgressLinesOfARun
  // expects. The iterations 0, 7 and 20 of projected gradient probe the rule of every tenth: 0 and
  // 20 are printed, 7 is dropped.
  sink.closedLoopStepStarted(1, 10);
  sink.controlHistoryRead(std::vector<double>{0.25, -1e-07});
  sink.optimizerIteration(OptimizerMethod::ProjectedGradient, 0, 0.0219116);
  sink.optimizerIteration(OptimizerMethod::ProjectedGradient, 7, 0.5);
  sink.optimizerIteration(OptimizerMethod::ProjectedGradient, 20, 0.003);
  sink.optimizerMayNotConverge(OptimizerMethod::ProjectedGradient, 0.2);
  sink.optimizerStopped(OptimizerMethod::ProjectedGradient, OptimizerOutcome::GradientZero, 3);
  sink.optimizerStopped(OptimizerMethod::ProjectedGradient, OptimizerOutcome::Converged, 4);
  // 3 is not a multiple of ten, so its line in the expected text shows that BFGS is not thinned
  // out.
  sink.optimizerIteration(OptimizerMethod::Bfgs, 3, 1.2e-05);
  sink.optimizerMayNotConverge(OptimizerMethod::Bfgs, 2.5);
  sink.optimizerStopped(OptimizerMethod::Bfgs, OptimizerOutcome::Converged, 101);
  sink.optimizerIteration(OptimizerMethod::Lbfgsb, 5, 1e-3);
  sink.lineSearchStarted(0.5);
  sink.lineSearchTrialLimit(100);
  sink.linearSolverLimit(1e-08);
  sink.ensembleAdvanced(2, 10);
  sink.closedLoopStepFinished(1, 10, 0.077, OptimizerOutcome::Converged);
}

// The lines of the progress of a run, as the program has always written
// them: projected gradient every tenth iteration, BFGS every one, L-BFGS-B
// none, the particle ensemble's intervals and the step's start silently.
TEST(TerminalSinkTest, WritesTheProgressLinesOfARun) {
  std::ostringstream os;
  TerminalSink sink(os);
  reportEverything(sink);
  // Comparing the whole text also catches an extra line, such as one from an event that should
  // stay silent.
  EXPECT_EQ(os.str(),
            "0.25\n-1e-07\ndone. \n"
            "step = 0, normGradient: 0.0219116\n"
            "step = 20, normGradient: 0.003\n"
            "May not converge!!\nnormGradient: 0.2\n"
            "ProjectedGradient::calc: gradient = 0. Aborting.\nSteps needed: 3\n"
            "ProjectedGradient::calc: ||u_k - u_k(1)|| <= tauR * ||u_0 - u_0(1)|| + tauA. "
            "Aborting.\nSteps needed: 4\n"
            "step = 3, resnewton: 1.2e-05\n"
            "Newton may not converge!!\nResiduum:2.5\n"
            "BFGS::calc: gradient = 0. Aborting.\nSteps needed: 101\n"
            "stepsize = 0.5\n"
            "Needed linesearch steps: 100\n"
            "Error CG!\nResiduum:1e-08\n"
            "Step 1 - Time: 0.077\n");
}

TEST(TerminalSinkTest, QuietSinkPrintsNothing) {
  // Both captures start before the first event and cover both sinks, so output from either one
  // fails the test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QuietSink quiet;
  reportEverything(quiet);
  reportEverything(ProgressSink::none());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The default run's first lines through the terminal sink: the
// pre-optimizer's iterations 0 and 10 and its last allowed one (its limit is
// 20), then BFGS's iterations and its stop, then the step's time.
TEST(TerminalSinkTest, DefaultRunPrintsItsProgressLines) {
  fpmpctest::ScratchDir scratch;
  const fpmpctest::BinaryRun run =
      fpmpctest::runBinary({"--set", "mpcSteps=1", "--set", "stateDim=19"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = fpmpctest::lines(run.out);
  // The least a good run can print: four lines of the pre-optimizer, one BFGS iteration, two lines
  // for its stop and the step's time, 4 + 1 + 2 + 1 = 8.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("step = 0, normGradient: ", 0), 0u) << run.out;
  EXPECT_EQ(lines[1].rfind("step = 10, normGradient: ", 0), 0u) << run.out;
  EXPECT_EQ(lines[2], "May not converge!!");
  EXPECT_EQ(lines[3].rfind("normGradient: ", 0), 0u) << run.out;
  constexpr std::size_t first = 4;
  std::size_t k = first;
  while (k < lines.size() && lines[k].rfind("step = ", 0) == 0) {
    EXPECT_EQ(lines[k].rfind("step = " + std::to_string(k - first) + ", resnewton: ", 0), 0u);
    ++k;
  }
  // Guards the three reads below, the last of which is at k + 2.
  ASSERT_LT(k + 2, lines.size());
  EXPECT_EQ(lines[k], "BFGS::calc: gradient = 0. Aborting.");
  EXPECT_EQ(lines[k + 1], "Steps needed: " + std::to_string(k - first));
  EXPECT_EQ(lines[k + 2].rfind("Step 1 - Time: ", 0), 0u);
}

}  // namespace
