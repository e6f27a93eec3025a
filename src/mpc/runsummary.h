#pragma once

#include <array>
#include <chrono>
#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "optim/optimizersummary.h"

struct StepRecord;

// The totals of a closed-loop run, gathered step by step so that they also
// describe a run that stopped early: the finished steps, per optimizer its
// calls, iterations, gradient evaluations and CG iterations and how its
// calls ended, the sums of the state and control costs (formed by adding the
// steps' costs to 0.0 in step order, the sums of totalcosts.txt), the
// negative values of the steps' states (the lines of trajectory.txt after
// the first) and the lowest of them, and the wall-clock and processor time
// from start() to the last finished step.
class RunSummary {
 public:
  // The calls of one optimizer.
  struct OptimizerTotals {
    int calls = 0;
    long iterations = 0;
    long gradientEvaluations = 0;
    long cgIterations = 0;
    // Calls per outcome, indexed by the value of OptimizerOutcome.
    std::array<int, static_cast<int>(OptimizerOutcome::NonFinite) + 1> outcomes{};

    void add(const OptimizerSummary& summary);
  };

  // What the warning of a negative density recommends by default: the
  // interval's integrators and scheme that keep a density non-negative.
  static constexpr const char* intervalPositivityAdvice =
      "scheme = 2 keeps a density non-negative with explicit Euler or implicit Euler on the "
      "banded LU (odeMethod = 2, lesOdeSolver = 3)";

  // A run of plannedSteps steps begins: the clocks start, the totals are 0;
  // positivityAdvice ends the warning of a negative density.
  void start(int plannedSteps, std::string positivityAdvice = intervalPositivityAdvice);
  // Counts a finished step.
  void add(const StepRecord& record);

  // The line of totalcosts.txt: the sums of the stage, state and control
  // costs, the control costs' share of the stage costs (0 when both are 0),
  // and the stage and state sums times the sampling interval Ts.
  struct Totals {
    double stageCosts, stateCosts, controlCosts, controlShare, stageCostsWeighted,
        stateCostsWeighted;
  };
  Totals totals(double mpcStepsize) const;

  bool started() const { return plannedSteps >= 0; }
  int getSteps() const { return steps; }
  int getPlannedSteps() const { return plannedSteps; }
  double getStateCostSum() const { return stateCostSum; }
  double getControlCostSum() const { return controlCostSum; }
  // Negative values in the states of the finished steps, the lowest of all
  // their values and the step (1 ..) whose state holds it.
  long getNegativeValues() const { return negativeValues; }
  double getLowestDensity() const { return lowestDensity; }
  int getLowestDensityStep() const { return lowestDensityStep; }

  // A line of its own about the run, printed after the times (the check of
  // the run against its process, the end of a stochastic plant).
  void addNote(std::string line) { notes.push_back(std::move(line)); }

  // The summary lines: steps and total cost; a warning when a state went
  // negative (how many values, the lowest and its step, the advice of
  // start); the pre-optimizer's line (only when it was called) and the main
  // optimizer's, each with its counts and how its calls ended ("10 of 10
  // converged"); the times; the notes; and the folder of the result files
  // (no line when folder is empty).
  void print(std::ostream& os, const std::string& folder) const;

 private:
  int plannedSteps = -1;
  int steps = 0;
  OptimizerTotals pre;
  OptimizerTotals main;
  double stateCostSum = 0.0;
  double controlCostSum = 0.0;
  long negativeValues = 0;
  double lowestDensity = 0.0;
  int lowestDensityStep = 0;
  std::string positivityAdvice = intervalPositivityAdvice;
  std::chrono::steady_clock::time_point wallStart;
  std::clock_t processorStart = 0;
  double wallSeconds = 0.0;
  double processorSeconds = 0.0;
  std::vector<std::string> notes;
};
