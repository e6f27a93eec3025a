#pragma once

#include <span>

struct StepRecord;

// Who takes the results of a closed loop in memory, beside or instead of its
// files: the same values as the files' lines, at full precision, reported
// once each line is complete. The spans are valid for the call only.
class StepObserver {
 public:
  // What a finished step gives the result files: the new state (the plant's
  // on a plant), the adjoint at the step's start, the desired state at its
  // end, the applied control and the step's costs.
  struct Results {
    std::span<const double> state, adjoint, desired, control;
    double stateCost, controlCost;
  };

  StepObserver() = default;
  virtual ~StepObserver() = default;
  StepObserver(const StepObserver&) = delete;
  StepObserver& operator=(const StepObserver&) = delete;

  // The run starts from the state x0, the first line of trajectory.txt.
  virtual void runStarted(std::span<const double> x0) = 0;
  // On a plant: the model's state beside the plant's, a line of
  // predictedTrajectory.txt (the initial state, then the prediction of every
  // step, reported before the step finishes).
  virtual void predicted(std::span<const double> /*x*/) {}
  // A step is finished: its results and its row of runstats.csv.
  virtual void stepFinished(const StepRecord& record, const Results& results) = 0;
  // A step stopped the run: its row of runstats.csv, the last one.
  virtual void stepStopped(const StepRecord& record) = 0;
};
