#pragma once

#include <pybind11/pybind11.h>

#include "runresult.h"

class ParameterSet;

// fpmpc.run: the closed loop of a parameter set as the program runs it,
// without the GIL, its results kept in memory and, with an output folder,
// its files written and the folder locked as the program does.
class ClosedLoopRun {
 public:
  // A run that fails raises fpmpc.RunError (MemoryError when memory ran
  // out); an interrupt raises KeyboardInterrupt, and what `progress` raises
  // is passed on. Each of these carries the finished steps as its attribute
  // `result`.
  static RunResult run(const ParameterSet& parameters, const pybind11::object& outputDir,
                       const pybind11::object& progress);
};
