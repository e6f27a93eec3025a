/*
 * Validates a control history, drives an ensemble of sample paths over it and returns what was
 * measured at each sampling instant. Arguments are checked and the control values copied while
 * Python's lock is held; the loop then works on plain C++ vectors without it, taking it back
 * briefly to look for signals. Once the lock is held again, the filled vectors are handed to numpy
 * arrays without a copy. Keep that order: Python objects may be created or read only while the
 * lock is held.
 */
#include "ensemblesimulation.h"

#include <string>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "common/allocation.h"
#include "config/parameter.h"
#include "config/parametertable.h"
#include "interruptiblesink.h"
#include "model/fokkerplanck1d.h"
#include "ownedarray.h"
#include "parameterset.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"

namespace py = pybind11;

namespace {

// The set with `particles` paths, checked as a setting is.
FPMPCConfig withParticles(const FPMPCConfig& config, const py::object& particles) {
  // Work on a copy, so that a particle number given for one call leaves the caller's set as it
  // was.
  FPMPCConfig set = config;
  if (particles.is_none()) {
    return set;
  }
  const std::string origin = "particles=" + std::string(py::repr(particles));
  const Parameter& row = *ParameterTable::find("particles");
  std::optional<std::string> problem;
  // Python's bool is a subclass of int, so True would pass PyLong_Check and count as one path; it
  // is turned away explicitly.
  if (!PyLong_Check(particles.ptr()) || PyBool_Check(particles.ptr())) {
    problem = "particles takes an integer";
  } else {
    problem = row.assign(set, particles.cast<std::int64_t>());
  }
  // The row's own check runs only after a successful assignment, as a failed one has already
  // supplied the message.
  if (!problem) {
    problem = row.check(set);
  }
  if (problem) {
    throw py::value_error("fpmpc: " + origin + ": " + *problem);
  }
  return set;
}

// Row k of a (steps + 1, n + 2) array: 0, the values, 0.
void putRow(std::vector<double>& rows, int k, const std::vector<double>& values) {
  // Rows lie one after another, each two longer than values. With n = 3, row 2 starts at 2 * 5 =
  // 10 and its values go to 11, 12 and 13; entries 10 and 14, the ends, are not written here.
  const auto at = rows.begin() + static_cast<long long>(k) * (values.size() + 2);
  std::copy(values.begin(), values.end(), at + 1);
}

}  // namespace

SimulationResult EnsembleSimulation::run(const ParameterSet& parameters, const py::object& control,
                                         const py::object& particles) {
  const FPMPCConfig config = withParticles(parameters.intervalConfig("fpmpc.simulate"), particles);
  const int n = config.getStateDim();
  const int m = config.getControlDim();
  // ensure gives an empty handle instead of throwing when the conversion fails, hence the test of
  // u before its shape. forcecast accepts integer input, and c_style makes the values contiguous
  // row by row, which the copy below relies on.
  const auto u = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(control);
  const bool shaped = u && ((u.ndim() == 2 && u.shape(1) == m) || (u.ndim() == 1 && m == 1));
  if (!shaped) {
    throw py::value_error("control: an array of shape (steps, " + std::to_string(m) + ")" +
                          (m == 1 ? " or (steps,)" : "") + ", one ControlVector per interval");
  }
  const int steps = static_cast<int>(u.shape(0));
  // Copied out of the numpy array so that the loop touches no Python-owned memory while other
  // Python threads may run.
  const std::vector<double> controls(u.data(), u.data() + u.size());

  const std::unique_ptr<FokkerPlanck1D> model = ModelAssembly::model(config);
  ParticleEnsemble ensemble(ControlledSde(model->process(), model->grid(), m),
                            ComponentSettings::particleEnsemble(config));
  DensityEstimator estimator(model->grid(), ComponentSettings::densityEstimator(config));
  const double Ts = config.getMpcStepsize();
  // The LL suffix keeps the products of rows and columns in 64 bits.
  const long long width = n + 2LL;
  std::vector<double> histograms = allocateArray<double>((steps + 1LL) * width);
  std::vector<double> densities = allocateArray<double>((steps + 1LL) * width);
  std::vector<double> times = allocateArray<double>(steps + 1LL);
  std::vector<double> means = allocateArray<double>(steps + 1LL);
  std::vector<double> variances = allocateArray<double>(steps + 1LL);
  std::vector<double> meanErrors = allocateArray<double>(steps + 1LL);
  std::vector<double> varianceErrors = allocateArray<double>(steps + 1LL);
  std::vector<long long> survivors = allocateArray<long long>(steps + 1LL);
  std::vector<double> absorbed = allocateArray<double>(steps + 1LL);
  // One buffer serves both estimates, so putRow must copy it before the second call overwrites it.
  std::vector<double> rho = allocateArray<double>(n);
  {
    // The block ends the release: the lock is back before the first array is made, also when an
    // exception leaves the loop.
    const py::gil_scoped_release released;
    ensemble.reset();
    double t = 0.0;
    // One pass more than there are intervals, since k = 0 records the initial law. Two control
    // rows with Ts = 0.5 give the instants 0, 0.5 and 1; an empty history gives the row at 0
    // alone.
    for (int k = 0; k <= steps; ++k) {
      if (k > 0) {
        InterruptibleSink::checkSignals();
        // Interval k uses control row k - 1 and starts at the old t, so t may grow only after this
        // call. With m = 2 and k = 3 the span covers entries 4 and 5.
        ensemble.advance(
            t, {controls.data() + static_cast<long long>(k - 1) * m, static_cast<std::size_t>(m)},
            Ts);
        t = t + Ts;
      }
      const auto index = static_cast<std::size_t>(k);
      times[index] = t;
      estimator.histogram(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
      putRow(histograms, k, rho);
      estimator.estimate(ensemble.getPositions(), ensemble.getAbsorbed(), rho);
      putRow(densities, k, rho);
      const ParticleEnsemble::Moments moments = ensemble.moments();
      means[index] = moments.mean;
      variances[index] = moments.variance;
      meanErrors[index] = moments.meanStandardError();
      varianceErrors[index] = moments.varianceStandardError();
      survivors[index] = moments.survivors;
      // The casts avoid an integer division: 950 survivors of 1000 paths give 0.05.
      absorbed[index] =
          1.0 - static_cast<double>(moments.survivors) / static_cast<double>(ensemble.size());
    }
  }
  SimulationResult out;
  out.paths = ensemble.size();
  out.grid = ownedArray(model->grid().coordinatesWithEnds(), {width});
  const py::ssize_t rows = steps + 1;
  out.time = ownedArray(std::move(times), {rows});
  out.histogram = ownedArray(std::move(histograms), {rows, width});
  out.density = ownedArray(std::move(densities), {rows, width});
  out.mean = ownedArray(std::move(means), {rows});
  out.variance = ownedArray(std::move(variances), {rows});
  out.meanStandardError = ownedArray(std::move(meanErrors), {rows});
  out.varianceStandardError = ownedArray(std::move(varianceErrors), {rows});
  out.survivors = ownedArray(std::move(survivors), {rows});
  out.absorbed = ownedArray(std::move(absorbed), {rows});
  return out;
}
