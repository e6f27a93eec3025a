/*
 * Passes each progress event on and then brings the terminal line up to date from the state the
 * events leave behind. The step and ensemble events move the phase forward, never back, and fill
 * the Stage that belongs to it; the optimizer events change no state here and just give the line a
 * chance to show newer times. refresh() decides whether to draw, text() composes the line and
 * timeLeft() works out the estimate from the Stage. Until a step or the ensemble has started,
 * nothing is drawn.
 */
#include "app/progresslinesink.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/progressline.h"

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressLineSink::ProgressLineSink(ProgressSink& lines, ProgressLine& line, Clock clock)
    : lines(lines), line(line), clock(clock ? std::move(clock) : Clock(steadySeconds)) {}

void ProgressLineSink::optimizerIteration(OptimizerMethod method, int iteration, double residual) {
  lines.optimizerIteration(method, iteration, residual);
  refresh(clock());
}

void ProgressLineSink::optimizerStopped(OptimizerMethod method, OptimizerOutcome outcome,
                                        int steps) {
  lines.optimizerStopped(method, outcome, steps);
  refresh(clock());
}

void ProgressLineSink::optimizerMayNotConverge(OptimizerMethod method, double residual) {
  lines.optimizerMayNotConverge(method, residual);
  refresh(clock());
}

void ProgressLineSink::lineSearchStarted(double step) {
  lines.lineSearchStarted(step);
  refresh(clock());
}

void ProgressLineSink::lineSearchTrialLimit(int trials) {
  lines.lineSearchTrialLimit(trials);
  refresh(clock());
}

void ProgressLineSink::linearSolverLimit(double squaredResidual) {
  lines.linearSolverLimit(squaredResidual);
  refresh(clock());
}

void ProgressLineSink::controlHistoryRead(std::span<const double> values) {
  lines.controlHistoryRead(values);
  refresh(clock());
}

void ProgressLineSink::closedLoopStepStarted(int step, int plannedSteps) {
  lines.closedLoopStepStarted(step, plannedSteps);
  const double now = clock();
  // Only the first step sets the start times. A step reported after the validation has begun does
  // not bring the loop's text back.
  if (phase == Phase::Waiting) {
    phase = Phase::ClosedLoop;
    runStart = now;
    loop.start = now;
  }
  loop.current = step;
  loop.total = plannedSteps;
  // The share of paths belongs to one step; a total of 0 makes text() leave it out until
  // pathsAdvanced() reports again.
  pathsDone = 0;
  pathsTotal = 0;
  refresh(now);
}

void ProgressLineSink::closedLoopStepFinished(int step, int plannedSteps, double processorSeconds,
                                              OptimizerOutcome outcome) {
  lines.closedLoopStepFinished(step, plannedSteps, processorSeconds, outcome);
  const double now = clock();
  // The step's number serves as the count of finished steps, which relies on steps numbered from 1
  // and finished in order.
  loop.finished = step;
  loop.lastFinish = now;
  lastOutcome = outcome;
  pathsDone = 0;
  pathsTotal = 0;
  refresh(now);
}

void ProgressLineSink::ensembleAdvanced(int done, int total) {
  lines.ensembleAdvanced(done, total);
  const double now = clock();
  const bool starts = phase != Phase::Validation;
  if (starts) {
    // With no closed loop before it, the validation starts the elapsed time too; otherwise that
    // goes on from the first step.
    runStart = phase == Phase::Waiting ? now : runStart;
    phase = Phase::Validation;
    validation.start = now;
  }
  // The interval under way follows the finished ones: 3 done of 10 shows interval 4, and 10 done
  // stays at 10.
  validation.current = std::min(done + 1, total);
  validation.total = total;
  validation.finished = done;
  validation.lastFinish = now;
  pathsDone = 0;
  pathsTotal = 0;
  refresh(now, starts);
}

void ProgressLineSink::pathsAdvanced(long long done, long long total) {
  lines.pathsAdvanced(done, total);
  pathsDone = done;
  pathsTotal = total;
  refresh(clock());
}

std::string ProgressLineSink::clockTime(double seconds) {
  const long long whole = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
  // A negative time has become 0 by now. 3725 s gives 1 hour, 62 % 60 = 2 minutes and 5 seconds,
  // so "1:02:05".
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, rest);
  }
  return text;
}

void ProgressLineSink::refresh(double now, bool atOnce) {
  if (phase == Phase::Waiting) {
    return;
  }
  // An event that comes too early is not lost: its values stay in the members and appear with the
  // next draw.
  if (!atOnce && line.shown() && now - lastDraw < redrawInterval) {
    return;
  }
  line.show(text(now));
  lastDraw = now;
}

double ProgressLineSink::timeLeft(const Stage& stage, double now) {
  if (stage.finished <= 0) {
    return -1.0;
  }
  const double average = (stage.lastFinish - stage.start) / stage.finished;
  const int left = stage.total - stage.finished;
  // With 2 of 10 steps finished 3 s after the start, the average is 1.5 s and 8 steps are left. At
  // 4 s the estimate is 12 - 1 = 11 s; from 4.5 s on it rests at 1.5 * 7 = 10.5 s until another
  // step finishes.
  return std::max(average * left - (now - stage.lastFinish), average * std::max(left - 1, 0));
}

std::string ProgressLineSink::text(double now) const {
  const bool closedLoop = phase == Phase::ClosedLoop;
  const Stage& stage = closedLoop ? loop : validation;
  std::string s = closedLoop ? "fpmpc: step " : "fpmpc: validation, interval ";
  s += std::to_string(stage.current) + " of " + std::to_string(stage.total);
  // The test also keeps the division from a total of 0. 459 of 1000 paths give 45%.
  if (pathsTotal > 0) {
    s += " (paths " + std::to_string(pathsDone * 100 / pathsTotal) + "%)";
  }
  s += ", " + clockTime(now - runStart) + " elapsed";
  const double left = timeLeft(stage, now);
  if (left >= 0.0) {
    // clockTime() cuts off fractions, so the estimate is rounded first: 8.6 s appears as 0:09.
    s += ", " + clockTime(std::round(left)) + " left";
  }
  // Before a step has finished, lastOutcome holds just its initial value and says nothing about
  // the run.
  if (closedLoop && loop.finished > 0) {
    s += ", step " + std::to_string(loop.finished) + " " + outcomeWords(lastOutcome);
  }
  return s;
}
