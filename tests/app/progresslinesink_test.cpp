// The progress line of a run from its events, on a clock the test sets:
// the texts of the closed loop and of the check after it, the estimate of
// the time left worked by hand, the limit on redraws, and the events passed
// on to the sink of the lines on standard output.

#include "app/progresslinesink.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/progressline.h"
#include "app/terminalsink.h"
#include "support/recordingsink.h"

namespace {

// The texts drawn on a terminal, in order; "" for a clear.
std::vector<std::string> drawn(const std::string& terminal) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while ((at = terminal.find('\r', at)) != std::string::npos) {
    const std::size_t end = terminal.find("\033[K", at);
    texts.push_back(terminal.substr(at + 1, end - at - 1));
    at = end;
  }
  return texts;
}

struct ProgressLineSinkTest : testing::Test {
  std::ostringstream terminal;
  ProgressLine line{terminal, nullptr, [] { return 200; }};
  fpmpctest::RecordingSink lines;
  double now = 0.0;
  ProgressLineSink sink{lines, line, [this] { return now; }};

  std::vector<std::string> texts() const { return drawn(terminal.str()); }
};

// Ten steps, the first of 2 s: 18 s left after it (nine more of 2 s); one
// second into step 2, 17 s; five seconds into it, no less than the eight
// steps after it, 16 s. After step 2 at 8 s the average is 4 s.
TEST_F(ProgressLineSinkTest, ClosedLoopLineEstimatesTheTimeLeftFromTheFinishedSteps) {
  sink.closedLoopStepStarted(1, 10);
  now = 2.0;
  sink.closedLoopStepFinished(1, 10, 1.9, OptimizerOutcome::Converged);
  now = 2.05;
  sink.closedLoopStepStarted(2, 10);  // within 0.1 s: not drawn
  now = 3.0;
  sink.optimizerIteration(OptimizerMethod::Bfgs, 0, 0.5);
  now = 7.0;
  sink.optimizerIteration(OptimizerMethod::Bfgs, 1, 0.25);
  now = 8.0;
  sink.closedLoopStepFinished(2, 10, 5.9, OptimizerOutcome::IterationLimit);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "fpmpc: step 1 of 10, 0:00 elapsed",
                         "fpmpc: step 1 of 10, 0:02 elapsed, 0:18 left, step 1 converged",
                         "fpmpc: step 2 of 10, 0:03 elapsed, 0:17 left, step 1 converged",
                         "fpmpc: step 2 of 10, 0:07 elapsed, 0:16 left, step 1 converged",
                         "fpmpc: step 2 of 10, 0:08 elapsed, 0:32 left, step 2 iteration limit",
                     }));
}

// The paths of a stochastic plant within a step, redrawn at most every
// 0.1 s: of the four reports only those at 0.1 s and 0.3 s are drawn.
TEST_F(ProgressLineSinkTest, PathsWithinAStepAtMostTenRedrawsASecond) {
  sink.closedLoopStepStarted(1, 3);
  now = 0.05;
  sink.pathsAdvanced(100000, 1000000);
  now = 0.1;
  sink.pathsAdvanced(209999, 1000000);
  now = 0.15;
  sink.pathsAdvanced(300000, 1000000);
  now = 0.3;
  sink.pathsAdvanced(1000000, 1000000);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "fpmpc: step 1 of 3, 0:00 elapsed",
                         "fpmpc: step 1 of 3 (paths 20%), 0:00 elapsed",
                         "fpmpc: step 1 of 3 (paths 100%), 0:00 elapsed",
                     }));
}

// The check after a loop of two steps starts at 2 s and is drawn at once;
// its first interval takes 3 s, so one more takes 3 s. Elapsed counts from
// the loop's start.
TEST_F(ProgressLineSinkTest, ValidationLineAfterTheLoop) {
  sink.closedLoopStepStarted(1, 2);
  now = 1.0;
  sink.closedLoopStepFinished(1, 2, 1.0, OptimizerOutcome::Converged);
  sink.closedLoopStepStarted(2, 2);
  now = 2.0;
  sink.closedLoopStepFinished(2, 2, 1.0, OptimizerOutcome::LineSearchExhausted);
  sink.ensembleAdvanced(0, 2);
  now = 3.0;
  sink.pathsAdvanced(50000, 200000);
  now = 5.0;
  sink.ensembleAdvanced(1, 2);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "fpmpc: step 1 of 2, 0:00 elapsed",
                         "fpmpc: step 1 of 2, 0:01 elapsed, 0:01 left, step 1 converged",
                         "fpmpc: step 2 of 2, 0:02 elapsed, 0:00 left, step 2 line search "
                         "exhausted",
                         "fpmpc: validation, interval 1 of 2, 0:02 elapsed",
                         "fpmpc: validation, interval 1 of 2 (paths 25%), 0:03 elapsed",
                         "fpmpc: validation, interval 2 of 2, 0:05 elapsed, 0:03 left",
                     }));
}

// Every event reaches the sink of the lines, in order; before the loop's
// first step nothing is drawn.
TEST_F(ProgressLineSinkTest, PassesEveryEventOnAndDrawsNothingBeforeTheLoop) {
  sink.controlHistoryRead(std::vector<double>{0.25});
  EXPECT_EQ(terminal.str(), "");
  sink.closedLoopStepStarted(1, 2);
  sink.optimizerIteration(OptimizerMethod::ProjectedGradient, 0, 0.1);
  sink.optimizerMayNotConverge(OptimizerMethod::ProjectedGradient, 0.1);
  sink.optimizerStopped(OptimizerMethod::Bfgs, OptimizerOutcome::Converged, 3);
  sink.lineSearchStarted(0.5);
  sink.lineSearchTrialLimit(100);
  sink.linearSolverLimit(1e-8);
  sink.pathsAdvanced(10, 20);
  sink.closedLoopStepFinished(1, 2, 0.1, OptimizerOutcome::Converged);
  sink.ensembleAdvanced(0, 2);
  std::vector<std::string> kinds;
  for (const fpmpctest::RecordingSink::Event& event : lines.events) {
    kinds.push_back(event.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"controlHistoryRead", "stepStarted", "iteration",
                                             "mayNotConverge", "stopped", "lineSearchStarted",
                                             "lineSearchTrialLimit", "linearSolverLimit",
                                             "pathsAdvanced", "stepFinished", "ensembleAdvanced"}));
}

// With --verbose on a terminal the optimizers' lines go to the same
// terminal: each clears the line, which comes back under it at once.
TEST(ProgressLineSinkSharedTerminalTest, LineComesBackUnderEachPrintedLine) {
  std::ostringstream terminal;
  std::ostringstream output;
  ProgressLine line(terminal, &output, [] { return 200; });
  TerminalSink printed(output);
  double now = 0.0;
  ProgressLineSink sink(printed, line, [&now] { return now; });
  sink.closedLoopStepStarted(1, 2);
  now = 0.01;
  sink.optimizerIteration(OptimizerMethod::Bfgs, 0, 0.5);
  sink.optimizerIteration(OptimizerMethod::Lbfgsb, 1, 0.25);  // prints nothing
  EXPECT_EQ(output.str(), "step = 0, resnewton: 0.5\n");
  EXPECT_EQ(drawn(terminal.str()), (std::vector<std::string>{"fpmpc: step 1 of 2, 0:00 elapsed", "",
                                                             "fpmpc: step 1 of 2, 0:00 elapsed"}));
}

struct ClockCase {
  const char* name;
  double seconds;
  const char* text;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockTimeTest : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockTimeTest, WholeSecondsAsMinutesAndHours) {
  EXPECT_EQ(ProgressLineSink::clockTime(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, ClockTimeTest,
                         testing::Values(ClockCase{"Zero", 0.0, "0:00"},
                                         ClockCase{"RoundedDown", 59.99, "0:59"},
                                         ClockCase{"Minutes", 61.0, "1:01"},
                                         ClockCase{"LastBeforeAnHour", 3599.0, "59:59"},
                                         ClockCase{"Hours", 3723.0, "1:02:03"},
                                         ClockCase{"NegativeAsZero", -1.0, "0:00"}),
                         [](const testing::TestParamInfo<ClockCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
