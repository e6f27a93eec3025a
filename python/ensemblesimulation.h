#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

class ParameterSet;

// fpmpc.simulate: the sample paths of the set's process (ParticleEnsemble:
// its paths, seed, step and threads), started from the initial law at time
// 0 and driven over each sampling interval Ts by one ControlVector of the
// control history, and at every instant t_k = k Ts their histogram and the
// density estimate of DensityEstimator on the grid, with the moments of the
// surviving paths.
struct SimulationResult {
  pybind11::array_t<double> grid;       // n + 2 points, both ends included
  pybind11::array_t<double> time;       // steps + 1 instants
  pybind11::array_t<double> histogram;  // (steps + 1, n + 2), zero at the ends
  pybind11::array_t<double> density;    // the kernel estimate, the same shape
  pybind11::array_t<double> mean;       // of the surviving paths
  pybind11::array_t<double> variance;   // unbiased
  pybind11::array_t<double> meanStandardError;
  pybind11::array_t<double> varianceStandardError;
  pybind11::array_t<long long> survivors;
  pybind11::array_t<double> absorbed;  // the absorbed fraction of the paths
  long long paths = 0;
};

class EnsembleSimulation {
 public:
  // control: steps ControlVectors, an array of shape (steps, controlDim), or
  // (steps,) when controlDim is 1; particles: None for the set's number.
  // The paths advance without the GIL; Ctrl-C raises KeyboardInterrupt
  // between two intervals.
  static SimulationResult run(const ParameterSet& parameters, const pybind11::object& control,
                              const pybind11::object& particles);
};
