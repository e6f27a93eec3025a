#pragma once

#include <functional>
#include <span>
#include <string>

#include "common/progresssink.h"

class ProgressLine;

// The progress of a run as one line on a terminal (a ProgressLine), for the
// closed loop
//   "fpmpc: step 3 of 10, 0:04 elapsed, 0:09 left, step 2 converged"
// and for the check of the run against sample paths after it
//   "fpmpc: validation, interval 4 of 10, 0:12 elapsed, 0:04 left";
// while the particle ensemble advances its paths (a stochastic plant within
// a step, the check within an interval) the step or interval is followed by
// the share of the paths it has advanced, "(paths 45%)", rounded down.
// Elapsed is the wall time since the first step started, rounded down to
// whole seconds, as minutes:seconds (hours:minutes:seconds from an hour).
// The time left, rounded, is shown once a step (an interval) has finished:
// the average time of the finished ones times the number left, less the
// time the current one has taken so far, but never less than the average
// times the number after the current one. The last part of the loop's line
// says how the main optimizer's call of the last finished step ended.
//
// Every event goes on to `lines` first (the lines on standard output, or
// none). The line is then redrawn, at most once every 0.1 s, but at once
// when it is not on the terminal (its first text, or after a write to the
// terminal cleared it) and when the check after the loop starts (the
// ensemble's interval 0).
class ProgressLineSink final : public ProgressSink {
 public:
  // Seconds of a monotonic clock.
  using Clock = std::function<double()>;
  static constexpr double redrawInterval = 0.1;

  // Keeps references; the clock is the steady clock unless one is given.
  ProgressLineSink(ProgressSink& lines, ProgressLine& line, Clock clock = {});

  void optimizerIteration(OptimizerMethod method, int iteration, double residual) override;
  void optimizerStopped(OptimizerMethod method, OptimizerOutcome outcome, int steps) override;
  void optimizerMayNotConverge(OptimizerMethod method, double residual) override;
  void lineSearchStarted(double step) override;
  void lineSearchTrialLimit(int trials) override;
  void linearSolverLimit(double squaredResidual) override;
  void controlHistoryRead(std::span<const double> values) override;
  void closedLoopStepStarted(int step, int plannedSteps) override;
  void closedLoopStepFinished(int step, int plannedSteps, double processorSeconds,
                              OptimizerOutcome outcome) override;
  void ensembleAdvanced(int done, int total) override;
  void pathsAdvanced(long long done, long long total) override;

  // "0:04", "12:30", "1:02:03": whole seconds, rounded down.
  static std::string clockTime(double seconds);

 private:
  // Steps of the closed loop, or intervals of the check after it.
  struct Stage {
    int current = 0;
    int total = 0;
    int finished = 0;
    double start = 0.0;
    double lastFinish = 0.0;
  };
  enum class Phase { Waiting, ClosedLoop, Validation };

  void refresh(double now, bool atOnce = false);
  std::string text(double now) const;
  // The estimate of the time left, negative before a stage has finished.
  static double timeLeft(const Stage& stage, double now);

  ProgressSink& lines;
  ProgressLine& line;
  Clock clock;
  Phase phase = Phase::Waiting;
  double runStart = 0.0;
  double lastDraw = 0.0;
  Stage loop;
  Stage validation;
  OptimizerOutcome lastOutcome = OptimizerOutcome::Converged;
  long long pathsDone = 0;
  long long pathsTotal = 0;
};
