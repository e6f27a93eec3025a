#include "mpc/mpc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>

#include "common/allocation.h"
#include "common/npyheader.h"
#include "common/outputfile.h"
#include "common/progresssink.h"
#include "common/runerror.h"
#include "common/runprogress.h"
#include "model/model.h"
#include "mpc/plant.h"
#include "mpc/runstatsfile.h"
#include "mpc/stepobserver.h"
#include "mpc/steprecord.h"
#include "optim/optimizer.h"

namespace {

// One line of a state file: the zero boundary value, the interior values,
// the zero boundary value, separated by single tabs; the interior values
// alone without boundaryZeros.
void writeStateLine(std::ostream& os, std::span<const double> x, bool boundaryZeros) {
  if (!boundaryZeros) {
    const char* separator = "";
    for (const double value : x) {
      os << separator << value;
      separator = "\t";
    }
    os << std::endl;
    return;
  }
  os << 0.0;
  for (const double value : x) {
    os << '\t' << value;
  }
  os << '\t' << 0.0 << std::endl;
}

// One line of control.txt: the values separated by single tabs.
void writeControlLine(std::ostream& os, std::span<const double> u) {
  const char* separator = "";
  for (const double value : u) {
    os << separator << value;
    separator = "\t";
  }
  os << std::endl;
}

// The values of one record of a .npy file, as they are in memory.
void writeRecord(std::ostream& os, std::span<const double> values) {
  os.write(reinterpret_cast<const char*>(values.data()),
           static_cast<std::streamsize>(values.size_bytes()));
}

// Gives the file the header of a .npy file of records of `shape`, at most
// maxRecords of them, that states the records its body holds.
void makeArrayFile(OutputFile& file, const std::vector<long long>& shape, long long maxRecords) {
  const NpyHeader header(shape, maxRecords);
  const std::uint64_t recordBytes = static_cast<std::uint64_t>(header.recordValues()) * 8U;
  file.setHead([header, recordBytes](std::uint64_t bodyBytes) {
    return header.text(static_cast<long long>(bodyBytes / recordBytes));
  });
}

// A density whose absolute mass h sum |x_i| grows beyond this many times its
// initial value has left what the equation allows: the equation moves mass
// and loses it at the ends, and the discretisation's undershoots are small.
constexpr double kMassGrowthLimit = 10.0;

double absoluteSum(std::span<const double> v) {
  double sum = 0.0;
  for (const double value : v) {
    sum += std::fabs(value);
  }
  return sum;
}

bool allFinite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double value) { return std::isfinite(value); });
}

using StepResults = StepObserver::Results;

// What makes the results of a step unusable, or nothing when they are fine.
std::optional<std::string> stepProblem(const StepResults& r, double initialMass) {
  if (!allFinite(r.state)) {
    return "the density is no longer finite";
  }
  const double mass = absoluteSum(r.state);
  if (initialMass > 0 && mass > kMassGrowthLimit * initialMass) {
    std::ostringstream os;
    os << "the density's absolute mass has grown to " << mass / initialMass
       << " times its initial value";
    return os.str();
  }
  if (!std::isfinite(r.stateCost) || !std::isfinite(r.controlCost)) {
    return "the costs are no longer finite";
  }
  if (!allFinite(r.control)) {
    return "the control is no longer finite";
  }
  if (!allFinite(r.adjoint) || !allFinite(r.desired)) {
    return "the adjoint or the desired density is no longer finite";
  }
  return std::nullopt;
}

// The line that stops the run at step j (from time t) for the problem, with
// how the main optimizer ended when it did not converge.
std::string stopMessage(int j, double t, double mpcStepsize, const std::string& problem,
                        const OptimizerSummary& main) {
  std::ostringstream os;
  os << "fpmpc: closed-loop step " << j + 1 << " (t = " << t << " to " << t + mpcStepsize
     << "): " << problem;
  if (main.outcome != OptimizerOutcome::Converged) {
    os << "; the optimizer ended: " << outcomeName(main.outcome) << " after " << main.iterations
       << (main.iterations == 1 ? " iteration" : " iterations");
  }
  os << "; the run stops after " << j
     << " finished steps (try a smaller dt or implicit Euler, odeMethod = 2)";
  return os.str();
}

// The processor time since the clock() reading c0, in seconds; clock()
// counts CLOCKS_PER_SEC ticks per second, 1000000 on POSIX.
double processorSecondsSince(double c0) {
  const double c1 = static_cast<double>(std::clock());
  return (c1 - c0) / 1000000;
}

}  // namespace

MPC::MPC(Optimizer* optimizer, Optimizer* preOptimizer, const Settings& settings,
         ProgressSink& progress)
    : horizon(settings.horizon),
      mpcSteps(settings.mpcSteps),
      mpcStepsize(settings.mpcStepsize),
      mpcStepsToImplement(settings.mpcStepsToImplement),
      stateDim(settings.stateDim),
      controlDim(settings.controlDim),
      optimizer(optimizer),
      preOptimizer(preOptimizer),
      progress(progress),
      uInitFromFile(settings.uInitFromFile),
      preOptimize(settings.preOptimize),
      gridSpacing(settings.gridSpacing),
      boundaryZeros(settings.boundaryZeros),
      positivityAdvice(settings.positivityAdvice),
      arrayStateShape(settings.arrayStateShape),
      arrayControlShape(settings.arrayControlShape),
      outputFolder(settings.outputFolder),
      writeFiles(settings.writeFiles) {}

void MPC::checkSettings() const {
  // The loop applies one sampling interval per step: it writes one line per
  // step, advances the time by one interval and shifts u by one block, and
  // its cost arrays have room for one entry per step.
  if (mpcStepsToImplement != 1) {
    throw RunError("fpmpc: mpcStepsToImplement = " + std::to_string(mpcStepsToImplement) +
                   " is not supported; the closed loop implements exactly 1 sampling interval "
                   "per step");
  }
  if (uInitFromFile && (horizon > mpcSteps || static_cast<long long>(controlHistory.size()) !=
                                                  static_cast<long long>(controlDim) * mpcSteps)) {
    throw RunError("fpmpc: uInitFromFile is set, but no control history of mpcSteps = " +
                   std::to_string(mpcSteps) +
                   " lines of controlDim = " + std::to_string(controlDim) +
                   " values covering the horizon = " + std::to_string(horizon) + " was given");
  }
}

void MPC::setControlHistory(std::vector<double> values) { controlHistory = std::move(values); }

std::string MPC::fileName(const char* name, bool arrays) {
  const std::string text = name;
  if (!arrays || std::find_if(arrayFileNames.begin(), arrayFileNames.end(),
                              [&](const char* a) { return text == a; }) == arrayFileNames.end()) {
    return text;
  }
  return text.substr(0, text.size() - 4) + ".npy";
}

std::vector<std::string> MPC::otherFormatFileNames(bool arrays) {
  std::vector<std::string> names;
  for (const char* name : arrayFileNames) {
    names.push_back(fileName(name, !arrays));
  }
  return names;
}

// The result files of one run. They are opened together, in the order of
// resultFileNames, so that a run that stops early leaves no lines of an
// earlier run in any of them, totalcosts.txt included; on a plant
// predictedTrajectory.txt follows. The lines of a step are held until the
// step is complete and then committed to all files together (commit): the
// files always hold the same finished steps, and a step that stops the run
// leaves nothing in them but its row of runstats.csv. Each closes when the
// run ends, normally by finish, or by the destructors when the run stops.
class MPC::RunFiles {
 public:
  RunFiles(const MPC& mpc, bool onPlant, OutputFile::Mode mode)
      : trajectory(mpc.outputPath(trajectoryFileName), mode),
        control(mpc.outputPath(controlFileName), mode),
        stageCosts(mpc.outputPath(stageCostsFileName), mode),
        stateCosts(mpc.outputPath(stateCostsFileName), mode),
        controlCosts(mpc.outputPath(controlCostsFileName), mode),
        adjTrajectory(mpc.outputPath(adjTrajectoryFileName), mode),
        desiredTrajectory(mpc.outputPath(desiredTrajectoryFileName), mode),
        stats(mpc.outputPath(RunStatsFile::fileName), mode),
        totalCosts(mpc.outputPath(totalCostsFileName), mode),
        boundaryZeros(mpc.boundaryZeros),
        arrays(!mpc.arrayStateShape.empty()) {
    if (onPlant) {
      predicted.emplace(mpc.outputPath(predictedTrajectoryFileName), mode);
    }
    if (arrays) {
      const long long steps = mpc.mpcSteps;
      makeArrayFile(trajectory, mpc.arrayStateShape, steps + 1);
      makeArrayFile(adjTrajectory, mpc.arrayStateShape, steps);
      makeArrayFile(desiredTrajectory, mpc.arrayStateShape, steps);
      makeArrayFile(control, mpc.arrayControlShape, steps);
      if (predicted) {
        makeArrayFile(*predicted, mpc.arrayStateShape, steps + 1);
      }
    }
  }

  void writeState(std::span<const double> x) { writeStateOf(trajectory, x); }
  void writePrediction(std::span<const double> x) { writeStateOf(*predicted, x); }

  // The lines of a finished step.
  void writeStep(const StepResults& r) {
    writeStateOf(trajectory, r.state);
    writeStateOf(adjTrajectory, r.adjoint);
    writeStateOf(desiredTrajectory, r.desired);
    if (arrays) {
      writeRecord(control.stream(), r.control);
    } else {
      writeControlLine(control.stream(), r.control);
    }
    stateCosts.stream() << r.stateCost << std::endl;
    controlCosts.stream() << r.controlCost << std::endl;
    stageCosts.stream() << r.stateCost + r.controlCost << std::endl;
  }

  void writeStats(const StepRecord& record) { stats.write(record); }

  // Writes what every file holds pending, all or nothing: when one file
  // fails, the files before it are cut back to their lines before, and the
  // failure is thrown with the number of steps the files keep. An interrupt
  // waits until it is done and then finds the same finished steps in every
  // file; stepDone: the lines complete a closed-loop step.
  void commit(bool stepDone) {
    const auto held = RunProgress::hold();
    const std::array<OutputFile*, 10> files = all();
    for (std::size_t i = 0; i < files.size() && files[i] != nullptr; ++i) {
      try {
        files[i]->commit();
      } catch (const RunError& e) {
        for (std::size_t k = 0; k < i; ++k) {
          files[k]->undoCommit();
        }
        throw RunError(std::string(e.what()) + "; the run stops after " +
                       std::to_string(finishedSteps) +
                       (finishedSteps == 1 ? " finished step" : " finished steps"));
      }
    }
    finishedSteps += stepDone ? 1 : 0;
    RunProgress::finishStep(finishedSteps);
  }

  // After the last step: writes the totals of the run, then closes every
  // file, which finds a file that lost its name during the run (a folder
  // removed or renamed) after the lines are in.
  void finish(const RunSummary& summary, double mpcStepsize) {
    const auto held = RunProgress::hold();
    writeTotals(summary, mpcStepsize);
    commit(false);
    RunProgress::finish();
    for (OutputFile* file : all()) {
      if (file != nullptr) {
        file->close();
      }
    }
  }

 private:
  void writeStateOf(OutputFile& file, std::span<const double> x) {
    if (arrays) {
      writeRecord(file.stream(), x);
    } else {
      writeStateLine(file.stream(), x, boundaryZeros);
    }
  }

  // Every file, predictedTrajectory.txt last (null when it is not written).
  std::array<OutputFile*, 10> all() {
    return {&trajectory,        &control,
            &stageCosts,        &stateCosts,
            &controlCosts,      &adjTrajectory,
            &desiredTrajectory, &stats.output(),
            &totalCosts,        predicted ? &*predicted : nullptr};
  }

  void writeTotals(const RunSummary& summary, double mpcStepsize) {
    const RunSummary::Totals t = summary.totals(mpcStepsize);
    std::ostream& os = totalCosts.stream();
    os << totalCostsHeader << std::endl;
    os << t.stageCosts << '\t' << t.stateCosts << '\t' << t.controlCosts << '\t' << t.controlShare
       << '\t' << t.stageCostsWeighted << '\t' << t.stateCostsWeighted << std::endl;
  }

  OutputFile trajectory;
  OutputFile control;
  OutputFile stageCosts;
  OutputFile stateCosts;
  OutputFile controlCosts;
  OutputFile adjTrajectory;
  OutputFile desiredTrajectory;
  RunStatsFile stats;
  OutputFile totalCosts;
  std::optional<OutputFile> predicted;
  bool boundaryZeros;
  bool arrays;
  int finishedSteps = 0;
};

void MPC::prepare() {
  checkSettings();
  allocateRunArrays();
  prepared = true;
}

void MPC::calc(double t0, double* x, double* u) {
  if (!prepared) {
    prepare();
  }
  prepared = false;
  echoControlHistory();
  RunFiles files(*this, plant != nullptr,
                 writeFiles ? OutputFile::Mode::Truncate : OutputFile::Mode::Discard);
  startRun(t0, x, u, files);
  double t = t0;
  for (int j = 0; j < mpcSteps; ++j) {
    runStep(j, t, x, u, files);
    t = t + mpcStepsize;
  }
  files.finish(summary, mpcStepsize);
}

void MPC::allocateRunArrays() {
  stateCostHistory = allocateArray<double>(mpcSteps);
  controlCostHistory = allocateArray<double>(mpcSteps);
  adjointState = allocateArray<double>(stateDim);
  desiredStates = allocateArray<double>(static_cast<long long>(stateDim) * mpcStepsToImplement);
  preOptState = allocateArray<double>(stateDim);
  appliedControl = allocateArray<double>(controlDim);
  plantStates = allocateArray<double>(plant != nullptr ? 2LL * stateDim : 0);
  appliedControls =
      allocateArray<double>(keepHistory ? static_cast<long long>(mpcSteps) * controlDim : 0);
  recordedStates = allocateArray<double>(keepHistory ? (mpcSteps + 1LL) * stateDim : 0);
}

// The history was read completely, and its file closed, before the same
// name is opened for this run's history.
void MPC::echoControlHistory() const {
  if (uInitFromFile) {
    progress.controlHistoryRead(controlHistory);
  }
}

// The first lines, the plant's start, the kept history and the initial
// guess from the control history.
void MPC::startRun(double t0, double* x, double* u, RunFiles& files) {
  const std::span<double> state(x, static_cast<std::size_t>(stateDim));
  if (plant != nullptr) {
    files.writePrediction(state);
    notifyPrediction(state);
    plant->start(t0, state);
  }
  files.writeState(state);
  if (observer != nullptr) {
    observer->runStarted(state);
  }
  initialMass = absoluteSum(state);
  if (keepHistory) {
    std::copy(state.begin(), state.end(), recordedStates.begin());
  }
  if (uInitFromFile) {
    std::copy_n(controlHistory.begin(), horizon * controlDim, u);
  }
  summary.start(mpcSteps, positivityAdvice);
  files.commit(false);
}

// One closed-loop step from time t: the optimizers, the guard (which stops
// the run at a step whose results are unusable), the plant, the result
// lines, the warm start of the next step and the record.
void MPC::runStep(int j, double t, double* x, double* u, RunFiles& files) {
  progress.closedLoopStepStarted(j + 1, mpcSteps);
  const double c0 = static_cast<double>(std::clock());
  StepRecord record = optimize(j, t, x, u);
  const auto results = [&] {
    return StepResults{{x, static_cast<std::size_t>(stateDim)},
                       adjointState,
                       {desiredStates.data(), static_cast<std::size_t>(stateDim)},
                       {u, static_cast<std::size_t>(controlDim)},
                       stateCostHistory[j],
                       controlCostHistory[j]};
  };
  if (const std::optional<std::string> problem = stepProblem(results(), initialMass)) {
    stopRun(record, c0, *problem, files);
  }
  if (plant != nullptr) {
    applyToPlant(j, t, x, u, files);
    record.absorbedMass = std::numeric_limits<double>::quiet_NaN();
  }
  keepStep(j, x, u);
  files.writeStep(results());
  const StepResults finished = results();
  // The control before the shift.
  std::copy_n(u, controlDim, appliedControl.begin());
  shiftControl(u);

  record.processorSeconds = processorSecondsSince(c0);
  recordStep(record, j, x, files);
  if (observer != nullptr) {
    observer->stepFinished(record, {finished.state, finished.adjoint, finished.desired,
                                    appliedControl, finished.stateCost, finished.controlCost});
  }
  // After the step's lines are committed: a reported step is on disk.
  progress.closedLoopStepFinished(j + 1, mpcSteps, record.processorSeconds, record.main.outcome);
}

// A step whose results are unusable is not written: its row in runstats.csv
// keeps the optimizers' summaries, and one line names the step, its time,
// the problem and how the optimizer ended.
void MPC::stopRun(StepRecord& record, double c0, const std::string& problem, RunFiles& files) {
  record.stopped = true;
  record.processorSeconds = processorSecondsSince(c0);
  files.writeStats(record);
  files.commit(false);
  if (observer != nullptr) {
    observer->stepStopped(record);
  }
  throw RunError(stopMessage(record.step - 1, record.time, mpcStepsize, problem, record.main));
}

// The pre-optimizer improves u only; the state it advances is a copy. The
// main optimizer leaves in x the state it predicts at the end of the step.
StepRecord MPC::optimize(int j, double t, double* x, double* u) {
  StepRecord record;
  record.step = j + 1;
  record.time = t;
  record.preOptimized = preOptimize && preOptimizer != nullptr;
  if (record.preOptimized) {
    std::copy_n(x, stateDim, preOptState.begin());
    record.pre = preOptimizer->calc(preOptState.data(), u, stateCostHistory.data(),
                                    controlCostHistory.data(), t, mpcStepsToImplement, j,
                                    adjointState.data(), desiredStates.data());
  }
  record.main = optimizer->calc(x, u, stateCostHistory.data(), controlCostHistory.data(), t,
                                mpcStepsToImplement, j, adjointState.data(), desiredStates.data());
  record.absorbedMass = record.main.absorbedMass;
  return record;
}

// The model's prediction is written beside the plant's state, which
// replaces it in x, and the step's state cost is that of the plant's state.
void MPC::applyToPlant(int j, double t, double* x, const double* u, RunFiles& files) {
  const std::span<double> state(x, static_cast<std::size_t>(stateDim));
  files.writePrediction(state);
  notifyPrediction(state);
  plant->apply(t, mpcStepsize, {u, static_cast<std::size_t>(controlDim)}, state);
  std::copy(state.begin(), state.end(), plantStates.begin() + stateDim);
  stateCostHistory[j] = costModel->stateCosts(t, mpcStepsize, plantStates.data());
}

void MPC::notifyPrediction(std::span<const double> x) const {
  if (observer != nullptr) {
    observer->predicted(x);
  }
}

void MPC::keepStep(int j, const double* x, const double* u) {
  if (keepHistory) {
    std::copy_n(u, controlDim, appliedControls.begin() + static_cast<long long>(j) * controlDim);
    std::copy_n(x, stateDim, recordedStates.begin() + (j + 1LL) * stateDim);
  }
}

// Warm start of the next step: every block moves one interval forward; the
// last block keeps its values.
void MPC::shiftControl(double* u) const {
  for (int i = 1; i < horizon; ++i) {
    std::copy_n(u + i * controlDim, controlDim, u + (i - 1) * controlDim);
  }
}

// The step's costs and the measures of its new state into runstats.csv, the
// step's lines into the files, and the step into the run's totals.
void MPC::recordStep(StepRecord& record, int j, const double* x, RunFiles& files) {
  record.stateCost = stateCostHistory[j];
  record.controlCost = controlCostHistory[j];
  record.measureState(std::span<const double>(x, static_cast<std::size_t>(stateDim)), gridSpacing);
  files.writeStats(record);
  files.commit(true);
  summary.add(record);
}
