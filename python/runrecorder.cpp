/*
 * Collects a closed loop row by row in preallocated vectors and turns them into numpy arrays at
 * the end. runStarted fills row 0 of the trajectory; the step with index j then fills row j + 1 of
 * it and row j of the other step arrays, and a step that stops the run adds only its record.
 * result() cuts the arrays to the finished steps and moves them out, so it is the last call on a
 * recorder. Storing a step needs no Python; the progress call and result() do, and so need the
 * GIL.
 */
#include "runrecorder.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "app/componentsettings.h"
#include "common/allocation.h"
#include "config/fpmpcconfig.h"
#include "model/uniformgrid.h"
#include "mpc/runstatsfile.h"
#include "mpc/runsummary.h"
#include "ownedarray.h"

namespace py = pybind11;

namespace {

// The longest outcome name, "line_search_exhausted".
constexpr int kOutcomeLength = 21;

// The numpy type of a runstats cell.
std::string typeOf(const RunStatsFile::Cell& cell) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, long long>) {
          return "<i8";
        } else if constexpr (std::is_same_v<T, double>) {
          return "<f8";
        } else {
          // numpy cuts longer text to this width without an error, so kOutcomeLength must grow
          // with any longer outcome name.
          return "<U" + std::to_string(kOutcomeLength);
        }
      },
      cell);
}

// runstats.csv as a structured array of the records' rows.
py::object runstatsArray(const std::vector<StepRecord>& records) {
  const py::module_ numpy = py::module_::import("numpy");
  const std::vector<std::string> names = RunStatsFile::columns();
  // The types come from the row of a default record, so the array has its columns even without
  // records. columns() and row() must agree in order and length, since names and types are paired
  // by index.
  const RunStatsFile::Row types = RunStatsFile::row(StepRecord{});
  py::list fields;
  for (std::size_t c = 0; c < names.size(); ++c) {
    fields.append(py::make_tuple(names[c], typeOf(types[c])));
  }
  py::list rows;
  for (const StepRecord& record : records) {
    py::list cells;
    for (const RunStatsFile::Cell& cell : RunStatsFile::row(record)) {
      std::visit([&cells](const auto& value) { cells.append(value); }, cell);
    }
    // With a structured dtype numpy reads a tuple as one record, but a list as a further
    // dimension, so the cells are converted.
    rows.append(py::tuple(cells));
  }
  return numpy.attr("array")(rows, numpy.attr("dtype")(fields));
}

// totalcosts.txt: its six values by the names of its header.
py::object totalsScalar(const RunSummary& summary, double mpcStepsize) {
  const py::module_ numpy = py::module_::import("numpy");
  const RunSummary::Totals t = summary.totals(mpcStepsize);
  py::list fields;
  for (const char* name : {"stageCosts", "stateCosts", "controlCosts", "controlShare",
                           "stageCostsWeighted", "stateCostsWeighted"}) {
    fields.append(py::make_tuple(name, "<f8"));
  }
  // The order must be that of the names above, because numpy assigns the fields by position.
  const py::tuple values =
      py::make_tuple(t.stageCosts, t.stateCosts, t.controlCosts, t.controlShare,
                     t.stageCostsWeighted, t.stateCostsWeighted);
  // A single tuple, not a list of them, gives an array of no dimensions: one record.
  return numpy.attr("array")(values, numpy.attr("dtype")(fields));
}

// The first `rows` rows of `values` (rows of `width`) as an owned array.
py::array_t<double> rowsOf(std::vector<double>& values, int rows, int width) {
  // Drops the rows a stopped run never reached; 3 rows of width 101 keep 303 values. The vector is
  // then moved from, so the caller's member must not be read afterwards.
  values.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width));
  return ownedArray(std::move(values), {rows, width});
}

py::array_t<double> firstOf(std::vector<double>& values, int count) {
  values.resize(static_cast<std::size_t>(count));
  return ownedArray(std::move(values), {count});
}

}  // namespace

RunRecorder::RunRecorder(const FPMPCConfig& config, py::object progress)
    : stateDim(config.getStateDim()),
      controlDim(config.getControlDim()),
      plannedSteps(config.getMpcSteps()),
      mpcStepsize(config.getMpcStepsize()),
      onPlant(config.getParticleMode() == 2),
      progress(std::move(progress)),
      grid(UniformGrid(ComponentSettings::grid(config)).coordinatesWithEnds()) {
  // The width is 64-bit so that the products with the number of steps below are formed in 64 bits,
  // not in int.
  const long long width = stateDim + 2LL;
  trajectory = allocateArray<double>((plannedSteps + 1LL) * width);
  adjoint = allocateArray<double>(plannedSteps * width);
  desired = allocateArray<double>(plannedSteps * width);
  control = allocateArray<double>(static_cast<long long>(plannedSteps) * controlDim);
  stateCosts = allocateArray<double>(plannedSteps);
  controlCosts = allocateArray<double>(plannedSteps);
  // One row more than steps, as in the trajectory; without particleMode 2 the array is empty and
  // predicted() has no room to write.
  predictions = allocateArray<double>(onPlant ? (plannedSteps + 1LL) * width : 0);
  records.reserve(static_cast<std::size_t>(plannedSteps) + 1);
}

void RunRecorder::putState(std::vector<double>& rows, int row, std::span<const double> x) const {
  // With stateDim = 3 a row has 5 places: row 2 starts at 10, its zeros are at 10 and 14 and the
  // values at 11 to 13. x must hold stateDim values, as the copy goes by the length of x.
  const auto at = rows.begin() + static_cast<long long>(row) * (stateDim + 2LL);
  *at = 0.0;
  std::copy(x.begin(), x.end(), at + 1);
  *(at + stateDim + 1) = 0.0;
}

void RunRecorder::runStarted(std::span<const double> x0) { putState(trajectory, 0, x0); }

void RunRecorder::predicted(std::span<const double> x) {
  // Predictions have a counter of their own, so their rows need not keep pace with the finished
  // steps.
  putState(predictions, predictedRows++, x);
}

void RunRecorder::stepFinished(const StepRecord& record, const Results& r) {
  const int j = finishedSteps;
  putState(trajectory, j + 1, r.state);
  putState(adjoint, j, r.adjoint);
  putState(desired, j, r.desired);
  std::copy(r.control.begin(), r.control.end(),
            control.begin() + static_cast<long long>(j) * controlDim);
  stateCosts[static_cast<std::size_t>(j)] = r.stateCost;
  controlCosts[static_cast<std::size_t>(j)] = r.controlCost;
  records.push_back(record);
  // Counted before the callable runs, so a step whose callable raises is still part of the result.
  finishedSteps = j + 1;
  if (progress.is_none()) {
    return;
  }
  // Taken before the first Python object is made, as the loop may be running without the GIL; a
  // run without a callable returns before this.
  const py::gil_scoped_acquire gil;
  py::dict step;
  step["step"] = record.step;
  step["steps"] = plannedSteps;
  step["time"] = record.time;
  step["state_cost"] = r.stateCost;
  step["control_cost"] = r.controlCost;
  step["outcome"] = outcomeName(record.main.outcome);
  step["iterations"] = record.main.iterations;
  // Row j + 1 is the state just stored. Python gets a copy, which it may keep or change while the
  // run goes on.
  const auto first = trajectory.begin() + (j + 1LL) * (stateDim + 2LL);
  step["density"] = ownedArray(std::vector<double>(first, first + stateDim + 2), {stateDim + 2});
  progress(step);
}

// finishedSteps stays as it is, so the arrays end before this step and the records are one row
// longer.
void RunRecorder::stepStopped(const StepRecord& record) { records.push_back(record); }

RunResult RunRecorder::result(const RunSummary& summary, const py::object& outputDir) {
  const int n = finishedSteps;
  const int width = stateDim + 2;
  RunResult out;
  out.steps = n;
  out.plannedSteps = plannedSteps;
  out.grid = ownedArray(std::move(grid), {width});
  std::vector<double> times = allocateArray<double>(n + 1LL);
  // The instants as the loop forms them: t = t + Ts from 0.
  double t = 0.0;
  // Repeated addition differs from j * Ts in the last digits: ten additions of 0.1 give
  // 0.9999999999999999, the product gives 1.
  for (double& time : times) {
    time = t;
    t = t + mpcStepsize;
  }
  out.time = ownedArray(std::move(times), {n + 1});
  out.trajectory = rowsOf(trajectory, n + 1, width);
  out.adjoint = rowsOf(adjoint, n, width);
  out.desired = rowsOf(desired, n, width);
  out.control = rowsOf(control, n, controlDim);
  std::vector<double> stage = allocateArray<double>(n);
  // The sums must be formed before firstOf moves the two cost vectors away.
  for (int j = 0; j < n; ++j) {
    stage[static_cast<std::size_t>(j)] =
        stateCosts[static_cast<std::size_t>(j)] + controlCosts[static_cast<std::size_t>(j)];
  }
  out.stateCosts = firstOf(stateCosts, n);
  out.controlCosts = firstOf(controlCosts, n);
  out.stageCosts = ownedArray(std::move(stage), {n});
  // Totals are given only when every planned step finished.
  out.totals = n == plannedSteps ? totalsScalar(summary, mpcStepsize) : py::none();
  out.runstats = runstatsArray(records);
  // Cut by the count of predictions, not by n. The cast gives both branches a common type.
  out.predicted = onPlant ? py::object(rowsOf(predictions, predictedRows, width)) : py::none();
  std::ostringstream text;
  // A summary that never started is left as empty text.
  if (summary.started()) {
    summary.print(text,
                  outputDir.is_none() ? std::string() : py::str(outputDir).cast<std::string>());
  }
  out.summary = text.str();
  out.outputDir = outputDir;
  return out;
}
