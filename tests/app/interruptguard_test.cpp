/*
 * Checks the text InterruptGuard::message makes from a signal number and a progress state. The
 * function is called directly on a table of cases, so no signal is raised and no run is needed.
 */
#include "app/interruptguard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// The line of an interrupt at each stage of a run of 10 steps: what the
// folder holds then.
TEST(InterruptGuardTest, LineSaysWhatTheFolderHolds) {
  using Stage = RunProgress::Stage;
  // The state's two numbers are the finished steps and the total.
  struct Case {
    int signal;
    RunProgress::State state;
    const char* line;
  };
  // While running, the step named is the finished count plus one: {1, 10} gives step 2 of 10. At
  // {10, 10} there is no step 11, so the line says "after" step 10. One finished step takes the
  // singular.
  for (const Case& c : {
           Case{SIGINT,
                {Stage::Preparing, 0, 0},
                "fpmpc: interrupted by SIGINT before the run wrote anything; the output folder is "
                "as it was"},
           Case{SIGTERM,
                {Stage::Running, 0, 10},
                "fpmpc: interrupted by SIGTERM in closed-loop step 1 of 10; the run stops after 0 "
                "finished steps (totalcosts.txt stays empty)"},
           Case{SIGINT,
                {Stage::Running, 1, 10},
                "fpmpc: interrupted by SIGINT in closed-loop step 2 of 10; the run stops after 1 "
                "finished step (totalcosts.txt stays empty)"},
           Case{SIGINT,
                {Stage::Running, 10, 10},
                "fpmpc: interrupted by SIGINT after closed-loop step 10 of 10; the run stops after "
                "10 finished steps (totalcosts.txt stays empty)"},
           Case{SIGTERM,
                {Stage::Finished, 10, 10},
                "fpmpc: interrupted by SIGTERM after the last closed-loop step"},
       }) {
    EXPECT_EQ(InterruptGuard::message(c.signal, c.state), c.line);
  }
}

}  // namespace
