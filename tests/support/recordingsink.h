/*
 * Records progress callbacks so that a test can check afterwards what a component reported. Each
 * override appends one Event to a shared list, in call order, and count() scans that list by kind.
 * Nothing clears the list here, so counts add up over the sink's life. A separate helper hands out
 * a sink that prints to standard output instead.
 */
#pragma once

#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "app/terminalsink.h"
#include "common/progresssink.h"

namespace fpmpctest {

// Every event a component reports, by kind, with its numbers.
class RecordingSink final : public ProgressSink {
 public:
  // The overrides fill this by position, so the order of the fields must match their braces.
  struct Event {
    std::string kind;
    OptimizerMethod method = OptimizerMethod::Bfgs;
    OptimizerOutcome outcome = OptimizerOutcome::Converged;
    int count = 0;
    // The second number of an event: a residual, a step length or a planned total, depending on
    // the kind.
    double value = 0.0;
  };

  void optimizerIteration(OptimizerMethod method, int iteration, double residual) override {
    events.push_back({"iteration", method, OptimizerOutcome::Converged, iteration, residual});
  }
  void optimizerStopped(OptimizerMethod method, OptimizerOutcome outcome, int steps) override {
    events.push_back({"stopped", method, outcome, steps, 0.0});
  }
  void optimizerMayNotConverge(OptimizerMethod method, double residual) override {
    events.push_back({"mayNotConverge", method, OptimizerOutcome::Converged, 0, residual});
  }
  void lineSearchStarted(double step) override {
    // The empty braces give the enumerators with value zero, as placeholders: method and outcome
    // mean nothing for this kind.
    events.push_back({"lineSearchStarted", {}, {}, 0, step});
  }
  void lineSearchTrialLimit(int trials) override {
    events.push_back({"lineSearchTrialLimit", {}, {}, trials, 0.0});
  }
  void linearSolverLimit(double squaredResidual) override {
    events.push_back({"linearSolverLimit", {}, {}, 0, squaredResidual});
  }
  void controlHistoryRead(std::span<const double> values) override {
    // Keeps the number of values, not the values themselves.
    events.push_back({"controlHistoryRead", {}, {}, static_cast<int>(values.size()), 0.0});
  }
  void closedLoopStepStarted(int step, int plannedSteps) override {
    events.push_back({"stepStarted", {}, {}, step, static_cast<double>(plannedSteps)});
  }
  void closedLoopStepFinished(int step, int plannedSteps, double /*processorSeconds*/,
                              OptimizerOutcome outcome) override {
    // The processor time is left out; step 3 of 10 is stored as count 3 and value 10.0.
    events.push_back({"stepFinished", {}, outcome, step, static_cast<double>(plannedSteps)});
  }
  void ensembleAdvanced(int done, int total) override {
    events.push_back({"ensembleAdvanced", {}, {}, done, static_cast<double>(total)});
  }
  void pathsAdvanced(long long done, long long total) override {
    events.push_back({"pathsAdvanced", {}, {}, static_cast<int>(done), static_cast<double>(total)});
  }

  int count(const std::string& kind) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const Event& e) { return e.kind == kind; }));
  }

  std::vector<Event> events;
};

// The program's terminal sink on standard output, for tests that read the
// progress lines there.
inline ProgressSink& stdoutSink() {
  // Built at the first call and shared by later ones.
  static TerminalSink sink(std::cout);
  return sink;
}

}  // namespace fpmpctest
