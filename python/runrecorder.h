#pragma once

#include <pybind11/pybind11.h>

#include <span>
#include <vector>

#include "mpc/stepobserver.h"
#include "mpc/steprecord.h"
#include "runresult.h"

class FPMPCConfig;
class RunSummary;

// Keeps the results of a closed loop in arrays sized for the whole run
// before it starts, so that a step allocates nothing, and hands each
// finished step to the Python callable `progress` (when it is not None),
// with the GIL, as a dict: step, steps, time, state_cost, control_cost,
// outcome (the main optimizer's), iterations and density (a copy of the
// new state with its boundary values). What the callable raises stops the
// run after that step.
class RunRecorder : public StepObserver {
 public:
  RunRecorder(const FPMPCConfig& config, pybind11::object progress);

  void runStarted(std::span<const double> x0) override;
  void predicted(std::span<const double> x) override;
  void stepFinished(const StepRecord& record, const Results& results) override;
  void stepStopped(const StepRecord& record) override;

  // The result of the steps finished so far (with the GIL).
  RunResult result(const RunSummary& summary, const pybind11::object& outputDir);

 private:
  // Row `row` of a state array: 0, the values, 0.
  void putState(std::vector<double>& rows, int row, std::span<const double> x) const;

  int stateDim;
  int controlDim;
  int plannedSteps;
  double mpcStepsize;
  bool onPlant;
  pybind11::object progress;
  std::vector<double> grid;
  std::vector<double> trajectory;
  std::vector<double> adjoint;
  std::vector<double> desired;
  std::vector<double> control;
  std::vector<double> stateCosts;
  std::vector<double> controlCosts;
  std::vector<double> predictions;
  std::vector<StepRecord> records;
  int finishedSteps = 0;
  int predictedRows = 0;
};
