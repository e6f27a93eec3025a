#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

// What fpmpc.run returns: the values of the result files at full
// precision, as numpy arrays that own their memory. States have the
// boundary values 0 at both ends, as in the files: n + 2 values per row on
// the n + 2 points of `grid`.
struct RunResult {
  pybind11::array_t<double> grid;        // xCoords.txt
  pybind11::array_t<double> time;        // the sampling instants 0, Ts, ..., steps Ts
  pybind11::array_t<double> trajectory;  // trajectory.txt: steps + 1 rows
  pybind11::array_t<double> adjoint;     // adjTrajectory.txt: steps rows
  pybind11::array_t<double> desired;     // desiredTrajectory.txt: steps rows
  pybind11::array_t<double> control;     // control.txt: steps rows of controlDim
  pybind11::array_t<double> stateCosts;
  pybind11::array_t<double> controlCosts;
  pybind11::array_t<double> stageCosts;
  // totalcosts.txt as a structured scalar; None when the run stopped early.
  pybind11::object totals;
  // runstats.csv as a structured array: one row per step, and the row of a
  // step that stopped the run.
  pybind11::object runstats;
  // predictedTrajectory.txt on a stochastic plant, else None.
  pybind11::object predicted;
  // The summary lines as the program prints them.
  std::string summary;
  int steps = 0;
  int plannedSteps = 0;
  pybind11::object outputDir;

  bool completed() const { return steps == plannedSteps; }
};
